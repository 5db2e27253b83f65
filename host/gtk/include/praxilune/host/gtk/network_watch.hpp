// Whether the machine has a network, from GLib's network monitor (netlink
// routes on Linux, or NetworkManager / the desktop portal where they run):
// "available" means a route to somewhere beyond this machine exists, not
// that the learning service answers. The panel reads it as its online flag.
//
// Threading: the loop thread; changes arrive on the default main context.
#pragma once

#include <functional>
#include <memory>

namespace praxilune {

class NetworkWatch {
  public:
    NetworkWatch();
    ~NetworkWatch();
    NetworkWatch(const NetworkWatch&) = delete;
    NetworkWatch& operator=(const NetworkWatch&) = delete;

    bool available() const;
    // Called with the new verdict each time it changes (the monitor repeats
    // itself on every routing change; repeats are not passed on).
    void setChangeHandler(std::function<void(bool available)> handler);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace praxilune
