/*
 * Passes changes in network availability from GIO's default network monitor to one handler. The
 * constructor takes a reference on the monitor, records its current availability and connects
 * "network-changed" to Impl::changed. Impl::changed reports only real changes of that
 * availability. The destructor disconnects the signal before the Impl is freed.
 */
#include "praxilune/host/gtk/network_watch.hpp"

#include <gio/gio.h>

#include <iostream>

namespace praxilune {

struct NetworkWatch::Impl {
    GNetworkMonitor* monitor = nullptr;
    gulong signal = 0;
    bool last = true;
    std::function<void(bool)> onChange;

    static void changed(GNetworkMonitor*, gboolean available, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        try {
            const bool now = available != FALSE;
            // Repeated signals with unchanged availability are dropped, so the handler sees only
            // true-to-false or false-to-true changes.
            if (now == self->last) {
                return;
            }
            self->last = now;
            if (self->onChange) {
                self->onChange(now);
            }
        } catch (const std::exception& e) {
            std::cerr << "Praxilune: network change: " << e.what() << '\n';
        } catch (...) {
            std::cerr << "Praxilune: network change failed\n";
        }
    }
};

NetworkWatch::NetworkWatch() : impl_(std::make_unique<Impl>()) {
    // The default monitor is a process-wide singleton owned by GIO.
    impl_->monitor = G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
    // Seeding with the present state keeps a first signal that repeats it from reaching the
    // handler.
    impl_->last = g_network_monitor_get_network_available(impl_->monitor) != FALSE;
    impl_->signal =
        g_signal_connect(impl_->monitor, "network-changed", G_CALLBACK(Impl::changed), impl_.get());
}

NetworkWatch::~NetworkWatch() {
    g_signal_handler_disconnect(impl_->monitor, impl_->signal);
    g_object_unref(impl_->monitor);
}

// Asks the monitor afresh rather than returning the cached last value.
bool NetworkWatch::available() const {
    return g_network_monitor_get_network_available(impl_->monitor) != FALSE;
}

void NetworkWatch::setChangeHandler(std::function<void(bool)> handler) {
    impl_->onChange = std::move(handler);
}

}  // namespace praxilune
