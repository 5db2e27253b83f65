/* The yardstick for scripts/measure-desktop.sh: a bare WebKitGTK window of
 * the size of the bar (760 x 60) showing a static page, built from the same
 * libraries as the app. Like the app under PRAXILUNE_STARTUP_TRACE=1 it
 * writes "startup: first-frame MICROSECONDS" (wall clock since the epoch)
 * to standard error once its page reports the first frame drawn: the
 * callback of the next animation frame runs before that frame is painted,
 * a task queued from it runs after. It runs until it is signalled. */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><style>"
    "html,body{margin:0;height:100%;background:#1e212a;color:#eee;"
    "font:16px sans-serif;overflow:hidden}"
    "div{padding:18px 16px;white-space:nowrap}</style></head><body>"
    "<div>Good morning! How are you today? 早上好！你今天好吗？</div>"
    "<script>requestAnimationFrame(() => setTimeout(() => "
    "window.webkit.messageHandlers.frame.postMessage('first-frame')));</script>"
    "</body></html>";

static void on_frame(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                     gpointer data) {
    (void)manager;
    (void)result;
    (void)data;
    fprintf(stderr, "startup: first-frame %lld\n", (long long)g_get_real_time());
    fflush(stderr);
}

static gboolean on_signal(gpointer loop) {
    gtk_main_quit();
    (void)loop;
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare-webview");
    gtk_window_set_default_size(GTK_WINDOW(window), 760, 60);
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::frame", G_CALLBACK(on_frame), NULL);
    webkit_user_content_manager_register_script_message_handler(manager, "frame");
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_unix_signal_add(SIGTERM, on_signal, NULL);
    g_unix_signal_add(SIGINT, on_signal, NULL);
    gtk_main();
    return 0;
}
