// The floor Vormel's start-up is measured against: a bare WebKitGTK 4.1 program that shows one
// page in one window of the same size, served through a custom scheme, whose script sends one
// message at once and gets its reply, and says when its first frame was drawn (two animation
// frames after the loaded page is shown, as Vormel's pages say it). Its web view paints on the
// CPU, as Vormel's do; with argv[3] = "gl" it keeps WebKitGTK's default settings instead.
// argv[1]: the driver's spawn time (CLOCK_MONOTONIC ns); argv[2]: how long to wait after the
// reply and the first frame before the memory is read (ms). Prints one JSON line like the Vormel
// probe's and exits.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>

#include <webkit2/webkit2.h>

#include "tree_memory.h"

namespace {

long long g_spawned = 0;
long long g_entered = 0;
long long g_answered = 0;
long long g_painted = 0;
unsigned g_settle_ms = 0;

long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

constexpr const char kPage[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>bare</title></head>"
    "<body><div id=\"root\"></div><script>"
    "window.webkit.messageHandlers.bare.postMessage('first')"
    ".then(function(r){document.getElementById('root').textContent=r;});"
    "window.addEventListener('load',function(){requestAnimationFrame(function(){"
    "requestAnimationFrame(function(){window.webkit.messageHandlers.painted.postMessage('');});"
    "});});"
    "</script></body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
    webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
    g_object_unref(stream);
}

gboolean report(gpointer) {
    vormel::bench::save_smaps("start");
    const auto memory = vormel::bench::tree_memory(getpid());
    const auto libraries = vormel::bench::mapped_libraries();
    // Idle with its window shown, measured beside the loop, which runs on as it would.
    std::thread([memory, libraries] {
        double wakeups = -1, cpu = -1;
        if (const unsigned idle_ms = vormel::bench::idle_window_ms(); idle_ms > 0)
            std::tie(wakeups, cpu) = vormel::bench::idle_rates(getpid(), idle_ms);
        using vormel::bench::has_library;
        std::printf(
            "{\"ms\":%.3f,\"main_ms\":%.3f,\"paint_ms\":%.3f,\"command\":\"first\",\"pss_kib\":%ld,"
            "\"uss_kib\":%ld,\"anon_kib\":%ld,\"web_pss_kib\":%ld,\"processes\":%d,"
            "\"web_processes\":%d,\"libraries\":%zu,\"sherpa\":%s,\"curl\":%s,"
            "\"wakeups_per_s\":%.2f,\"cpu_percent\":%.3f}\n",
            static_cast<double>(g_answered - g_spawned) / 1e6,
            static_cast<double>(g_entered - g_spawned) / 1e6,
            static_cast<double>(g_painted - g_spawned) / 1e6, memory.pss_kib, memory.uss_kib,
            memory.anon_kib, memory.web_pss_kib, memory.processes, memory.web_processes,
            libraries.size(), has_library(libraries, "libsherpa") ? "true" : "false",
            has_library(libraries, "libcurl") ? "true" : "false", wakeups, cpu);
        std::fflush(stdout);
        std::_Exit(0);
    }).detach();
    return G_SOURCE_REMOVE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply,
                    gpointer) {
    JSCContext* context = jsc_context_new();
    JSCValue* value = jsc_value_new_string(context, "ok");
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    g_object_unref(context);
    if (g_answered == 0) {
        g_answered = now_ns();
        if (g_painted != 0)
            g_timeout_add(g_settle_ms, report, nullptr);
    }
    return TRUE;
}

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    if (g_painted != 0)
        return;
    g_painted = now_ns();
    if (g_answered != 0)
        g_timeout_add(g_settle_ms, report, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    g_entered = now_ns();
    if (argc < 3) {
        std::fprintf(stderr, "usage: bare_webkit SPAWN_NS SETTLE_MS [gl]\n");
        return 2;
    }
    g_spawned = std::atoll(argv[1]);
    g_settle_ms = static_cast<unsigned>(std::atoi(argv[2]));
    gtk_init(&argc, &argv);
    WebKitWebContext* web_context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(web_context, "app", serve, nullptr, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "painted");
    g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 760, 600);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", content, nullptr));
    if (argc < 4 || std::string(argv[3]) != "gl") {
        // Vormel's web view and web context settings.
        WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
