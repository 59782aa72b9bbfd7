// GTK and WebKitGTK side of the window seam, built as the window module (window_module.h).
#include "platform/window_module.h"

#include "texts/texts.h"

#include <future>
#include <memory>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quarn::platform {
namespace fs = std::filesystem;

namespace {

// Shows the launcher page in a GTK window with a WebKit view, and serves file dialogs and requests
// to bring that window forward. init_window_system has to succeed first, because run_window and
// run_dialog return an error until the flag here is set. Work that may start on another thread is
// handed to the default main context instead of touching widgets directly. run_window builds the
// window and then blocks in the GTK main loop until the window is destroyed or quit_event_loop is
// called.
bool& toolkit_ready() {
    static bool ready = false;  // set once on the main thread before any other thread asks
    return ready;
}

// Lives on run_dialog's stack. The pointer handed to show_dialog stays valid because run_dialog
// waits for the answer before returning.
struct DialogRequest {
    std::optional<DialogFilter> filter;  // none: pick a folder
    std::promise<Result<std::optional<fs::path>>> answer;
};

// The window dialogs belong to, and the one dialog open; both used on the toolkit's thread only.
struct Dialogs {
    GtkWindow* parent = nullptr;
    GtkFileChooserNative* open = nullptr;
    DialogRequest* request = nullptr;
};

Dialogs& dialogs() {
    static Dialogs state;
    return state;
}

void answer_open_dialog(Result<std::optional<fs::path>> result) {
    auto& d = dialogs();
    if (!d.open) return;
    GtkFileChooserNative* chooser = std::exchange(d.open, nullptr);
    DialogRequest* request = std::exchange(d.request, nullptr);
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser));
    g_object_unref(chooser);
    request->answer.set_value(std::move(result));
}

void on_destroy(GtkWidget*, gpointer) {
    // Closing the window while a dialog is open answers the dialog, as a stop request does.
    answer_open_dialog(std::optional<fs::path>{});
    dialogs().parent = nullptr;
    gtk_main_quit();
}

// Opens links the page marks as external in the system browser instead of inside the launcher.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves ordinary navigation and response decisions to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    g_printerr("The launcher page could not be loaded from %s: %s\n", uri, error ? error->message : "unknown error");
    // FALSE marks the failure as unhandled, so WebKit still shows its own error page in the view.
    return FALSE;
}

// A desktop program offers no Back, Forward, Stop or Reload: outside text fields there is no menu
// at all, and in them only the entries that edit text.
bool edits_text(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return true;
    default: return false;
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
    std::vector<WebKitContextMenuItem*> dropped;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
        if (webkit_context_menu_item_is_separator(entry) ||
            !edits_text(webkit_context_menu_item_get_stock_action(entry)))
            dropped.push_back(entry);
    }
    for (auto* entry : dropped) webkit_context_menu_remove(menu, entry);
    return webkit_context_menu_get_n_items(menu) == 0;
}

// The icon travels with the executable, so the window has it before (or without) an install.
void set_icons(GtkWindow* window, const std::vector<std::span<const std::uint8_t>>& icons) {
    GList* list = nullptr;
    for (auto png : icons) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader) continue;
        if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            // The loader owns the picture it returns. The extra reference keeps the picture alive
            // once the loader is released below.
            if (GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader))
                list = g_list_append(list, g_object_ref(picture));
        } else {
            // A loader has to be closed before its last reference goes, or GdkPixbuf warns.
            // Closing one that is already closed does no harm.
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    // With no picture decoded, the window keeps whatever icon it would have had.
    if (!list) return;
    gtk_window_set_icon_list(window, list);
    // The window holds its own references by now, so both the list and the references taken above
    // are given back.
    g_list_free_full(list, g_object_unref);
}

// Allocated by present_window and owned by the idle callback, so the strings outlive the call that
// asked.
struct PresentRequest {
    std::string label;
    std::string startup_token;
};

gboolean present_on_main_thread(gpointer data) {
    // Taking ownership first frees the request however the callback ends.
    std::unique_ptr<PresentRequest> request(static_cast<PresentRequest*>(data));
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        // GTK's list also holds popup windows such as menus, which are skipped. The widget name
        // compared here is the label run_window set.
        if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL ||
            request->label != gtk_widget_get_name(GTK_WIDGET(window)))
            continue;
        gtk_widget_show(GTK_WIDGET(window));
        gtk_window_deiconify(window);
        // With the asking start's token the desktop grants the focus; without one, present at least.
        if (!request->startup_token.empty())
            gtk_window_set_startup_id(window, request->startup_token.c_str());
        else
            gtk_window_present(window);
    }
    // Only the list is ours to free; the windows in it are borrowed.
    g_list_free(windows);
    // The callback must run once only: a second run would use the request already freed.
    return G_SOURCE_REMOVE;
}

// May be called from any thread, since adding an idle source is thread-safe. It returns before the
// window is raised, and a label that matches no window has no effect.
void present_window(const std::string& label, const std::string& startup_token) {
    g_idle_add(present_on_main_thread, new PresentRequest{label, startup_token});
}

Status init_window_system(const std::string& application_id) {
    if (toolkit_ready()) return {};
    // Before the toolkit starts: it names the windows' class (X11) and application id (Wayland) from it.
    if (!application_id.empty()) g_set_prgname(application_id.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return fail(std::string(texts::marked("No display is available to open the launcher window.")));
    toolkit_ready() = true;
    return {};
}

Status run_window(const WindowConfig& config) {
    if (!toolkit_ready())
        return fail(std::string(texts::marked("No display is available to open the launcher window.")));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, config.label.c_str());
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    set_icons(GTK_WINDOW(window), config.icons);
    if (config.fullscreen) {
        // A window manager that knows full screen takes the request; without one (a bare X server,
        // some kiosk setups) the window is at least as large as the monitor it opens on.
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        if (monitor) {
            GdkRectangle area{};
            gdk_monitor_get_geometry(monitor, &area);
            gtk_window_set_default_size(GTK_WINDOW(window), area.width, area.height);
            gtk_window_move(GTK_WINDOW(window), area.x, area.y);
        }
        gtk_window_fullscreen(GTK_WINDOW(window));
    }

    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // Page script errors go to standard error when asked for, to diagnose a blank window.
    if (const char* console = g_getenv("QUARN_PAGE_CONSOLE"); console && *console == '1')
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
    dialogs().parent = GTK_WINDOW(window);
    webkit_web_view_load_uri(view, config.url.c_str());
    gtk_widget_show_all(window);
    gtk_main();
    return {};
}

void run_event_loop() { gtk_main(); }

void quit_event_loop() {
    g_idle_add(
        [](gpointer) -> gboolean {
            // A stop is answered at once: an open dialog counts as cancelled.
            answer_open_dialog(std::optional<fs::path>{});
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

void add_filter(GtkFileChooserNative* chooser, const DialogFilter& wanted) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, wanted.name.c_str());
    for (const auto& pattern : wanted.patterns) {
        // Players' files often carry upper-case extensions; GTK's patterns are case-sensitive.
        std::string any_case;
        // Each letter becomes a set of both cases and other characters stay as they are: "*.zip"
        // turns into "*.[zZ][iI][pP]".
        for (char c : pattern) {
            if (g_ascii_isalpha(c)) {
                any_case += '[';
                any_case += g_ascii_tolower(c);
                any_case += g_ascii_toupper(c);
                any_case += ']';
            } else {
                any_case += c;
            }
        }
        gtk_file_filter_add_pattern(filter, any_case.c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
}

void on_dialog_response(GtkNativeDialog* chooser, gint response, gpointer) {
    auto& d = dialogs();
    if (GTK_NATIVE_DIALOG(d.open) != chooser) return;
    Result<std::optional<fs::path>> result = std::optional<fs::path>{};
    if (response == GTK_RESPONSE_ACCEPT) {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        if (name) {
            result = std::optional<fs::path>(fs::path(name));
            g_free(name);
        } else {
            result = fail(d.request->filter ? std::string(texts::marked("The chosen item is not a local file."))
                                            : std::string(texts::marked("The chosen folder is not a local folder.")));
        }
    }
    answer_open_dialog(std::move(result));
}

// Shown without a loop of its own, so the launcher keeps answering (a stop request above all)
// while it is open; modal to the launcher's window, and one at a time.
gboolean show_dialog(gpointer data) {
    auto* request = static_cast<DialogRequest*>(data);
    auto& d = dialogs();
    if (d.open) {
        request->answer.set_value(
            fail(std::string(texts::marked("Another dialog of the launcher is open. Finish with it first."))));
        return G_SOURCE_REMOVE;
    }
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        nullptr, d.parent, request->filter ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        nullptr, nullptr);
    if (request->filter) add_filter(chooser, *request->filter);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), d.parent != nullptr);
    g_signal_connect(chooser, "response", G_CALLBACK(on_dialog_response), nullptr);
    d.open = chooser;
    d.request = request;
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return G_SOURCE_REMOVE;
}

Result<std::optional<fs::path>> run_dialog(std::optional<DialogFilter> filter) {
    if (!toolkit_ready())
        return fail(filter ? std::string(texts::marked("No file dialog can be shown: the launcher has no display."))
                           : std::string(texts::marked("No folder picker can be shown: the launcher has no display.")));
    DialogRequest request{std::move(filter), {}};
    auto future = request.answer.get_future();
    g_main_context_invoke(nullptr, show_dialog, &request);
    return future.get();
}

Result<std::optional<fs::path>> open_file_dialog(const DialogFilter& filter) { return run_dialog(filter); }

Result<std::optional<fs::path>> open_folder_dialog() { return run_dialog(std::nullopt); }

const WindowFunctions k_functions{init_window_system, run_window,       run_event_loop,    present_window,
                                  quit_event_loop,    open_file_dialog, open_folder_dialog};

}  // namespace

}  // namespace quarn::platform

extern "C" __attribute__((visibility("default"))) const quarn::platform::WindowFunctions* quarn_window_functions() {
    return &quarn::platform::k_functions;
}
