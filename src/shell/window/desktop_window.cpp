// The desktop window module (libqlm_window.so): GTK 3 + WebKitGTK 4.1. See shell/window.hpp.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <clocale>
#include <csignal>
#include <future>

#include <spdlog/spdlog.h>

#include "shell/window.hpp"
#include "shell/window/page_scripts.hpp"

namespace qlm::shell {

// Shows the loopback server's page in a GTK window and gives the rest of the program a table of
// plain function pointers to drive it. The caller opens the display, creates the window, takes the
// hooks, loads the address and then runs the loop. One heap object of this type carries the shared
// state: it is the user data of nearly all the signal handlers and is captured by the hooks.
// Geometry events keep its window state current, so the state can still be read once the GTK
// window is gone. Hooks called from other threads post their work to GTK and, where an answer is
// needed, wait on a promise.
struct DesktopWindow {
  WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  WindowState state;  // REQUIRES: main thread
};

namespace {

// The program's own logger (spdlog is a shared library: the module sees the one the
// program installed).
std::shared_ptr<spdlog::logger> log() { return spdlog::default_logger(); }

// Runs `fn` on the GTK loop; returns at once.
void post_to_gtk(std::function<void()> fn) {
  // The heap copy belongs to the GLib source; its destroy notify deletes it after the call, so
  // captured values live exactly as long as the work needs them.
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // GLib repeats the callback for as long as it returns true, so this value is what makes
        // the work run once.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Opens the address in the desktop's default application for it and turns GLib's error into a
// Status. It uses GDK, so it belongs on the GTK thread; the open_uri hook gets there through
// post_to_gtk.
Status launch_uri(DesktopWindow* dw, const std::string& uri) {
  GError* err = nullptr;
  // The window pointer is null once the window has been destroyed; the default display then stands
  // in for it.
  GdkDisplay* display = dw->window ? gtk_widget_get_display(dw->window) : gdk_display_get_default();
  GdkAppLaunchContext* ctx = gdk_display_get_app_launch_context(display);
  gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(ctx), &err);
  g_object_unref(ctx);
  if (ok) return {};
  // The message is copied before the GError that owns it is freed.
  std::string text = err ? err->message : "cannot open " + uri;
  if (err) g_error_free(err);
  return fail(text);
}

// Any kind other than "warning" and "error", an empty one included, shows as information.
GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// A pattern that matches an extension in any letter case ("*.[eE][pP][uU][bB]").
std::string any_case_pattern(const std::string& ext) {
  std::string out = "*.";
  // The unsigned type matters: std::isalpha and its relatives are undefined for the negative
  // values a plain char can hold. For "m4b" the loop appends "[mM]", "4" and "[bB]", which gives
  // "*.[mM]4[bB]".
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Inside brackets a glob character stands for itself, so an extension cannot widen the
      // pattern.
      out += '[';
      out += static_cast<char>(c);
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Builds the box without showing it, so that the caller can connect its response handler first.
// The caller also has to destroy the box once it is answered.
GtkWidget* message_box(DesktopWindow* dw, GtkMessageType type, GtkButtonsType buttons, const std::string& message,
                       const std::string& title) {
  GtkWindow* parent = dw->window ? GTK_WINDOW(dw->window) : nullptr;
  // The message goes in as an argument of "%s", because GTK treats this parameter as a printf
  // format and a percent sign in the text would otherwise be read as a directive.
  GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          type, buttons, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  return box;
}

// ---- window state

void record_geometry(DesktopWindow* dw) {
  // There is no GdkWindow before the widget is realized; the state then counts as neither
  // maximised nor fullscreen. The GTK window itself must still exist, so callers run this before
  // it is destroyed.
  GdkWindow* gdk = gtk_widget_get_window(dw->window);
  GdkWindowState st = gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
  bool maximized = st & GDK_WINDOW_STATE_MAXIMIZED;
  bool fullscreen = st & GDK_WINDOW_STATE_FULLSCREEN;
  // The normal size and place are kept while maximised, so that leaving that state
  // after a restart goes back to them.
  if (!maximized && !fullscreen) {
    gtk_window_get_size(GTK_WINDOW(dw->window), &dw->state.width, &dw->state.height);
    gtk_window_get_position(GTK_WINDOW(dw->window), &dw->state.x, &dw->state.y);
  }
  dw->state.decorated = gtk_window_get_decorated(GTK_WINDOW(dw->window));
  dw->state.visible = gtk_widget_get_visible(dw->window);
}

// Runs on each move or resize. Returning FALSE lets GTK go on with its own handling of the event.
gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  record_geometry(static_cast<DesktopWindow*>(data));
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  auto* dw = static_cast<DesktopWindow*>(data);
  bool maximized = ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  // Only the step into the maximised state saves the position. A window last recorded at (100, 80)
  // keeps 100 and 80 in prev_x and prev_y, and restore_state moves a maximised window there before
  // maximising it again. Further state events while maximised leave the pair alone.
  if (maximized && !dw->state.maximized) {
    dw->state.prev_x = dw->state.x;
    dw->state.prev_y = dw->state.y;
  }
  dw->state.maximized = maximized;
  dw->state.fullscreen = ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  return FALSE;
}

// Last chance to read the geometry when the user closes the window: returning FALSE lets GTK
// destroy it, and the destroy handler then clears the pointer.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  record_geometry(static_cast<DesktopWindow*>(data));
  return FALSE;
}

// GLib calls this from the main loop and not inside the signal handler itself, so GTK calls are
// allowed here. The window is not destroyed on this path, so its geometry is recorded before the
// loop ends.
gboolean on_quit_signal(gpointer data) {
  auto* dw = static_cast<DesktopWindow*>(data);
  if (dw->window) record_geometry(dw);
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// Applies the saved state, or the configured size when there is none. It runs before the window is
// shown, so that the window first appears in its final place and state.
void restore_state(DesktopWindow* dw) {
  const WindowConfig& cfg = dw->options.config;
  GtkWindow* win = GTK_WINDOW(dw->window);
  GdkGeometry hints{};
  hints.min_width = cfg.min_width;
  hints.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (!dw->options.saved) {
    gtk_window_set_default_size(win, cfg.width, cfg.height);
    dw->state.width = cfg.width;
    dw->state.height = cfg.height;
    return;
  }
  const WindowState& s = *dw->options.saved;
  // Copying the whole state first keeps the saved normal size and the prev_ position even if the
  // window stays maximised for the entire run and record_geometry skips them.
  dw->state = s;
  // A saved size below the configured minimum is raised to it: with a minimum width of 800, a
  // saved 500 opens at 800. The size is set for a maximised window too, as the one it returns to
  // when unmaximised.
  gtk_window_set_default_size(win, std::max(s.width, cfg.min_width), std::max(s.height, cfg.min_height));
  gtk_window_move(win, s.maximized ? s.prev_x : s.x, s.maximized ? s.prev_y : s.y);
  gtk_window_set_decorated(win, s.decorated);
  if (s.maximized) gtk_window_maximize(win);
  if (s.fullscreen) gtk_window_fullscreen(win);
}

// ---- links

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Returning FALSE leaves ordinary navigations and responses to WebKit's default handling; only
  // requests for a new window are decided here.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  // No second window: window.open and "_blank" links that no page script took go to
  // the default application when they are web, mail or phone addresses.
  auto* dw = static_cast<DesktopWindow*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // With no link_allowed rule set, nothing is launched.
  if (uri && dw->options.link_allowed && dw->options.link_allowed(uri)) {
    if (auto r = launch_uri(dw, uri); !r) log()->warn("cannot open a link: {}", r.error().what());
  }
  // The request is dropped whether or not the link was launched, and TRUE tells WebKit that the
  // decision has been made.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open() asks for a new view without a policy decision first.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // The same rule as in on_decide_policy applies here, and the null result tells WebKit that no
  // new view exists.
  auto* dw = static_cast<DesktopWindow*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && dw->options.link_allowed && dw->options.link_allowed(uri)) {
    if (auto r = launch_uri(dw, uri); !r) log()->warn("cannot open a link: {}", r.error().what());
  }
  return nullptr;
}

// ---- file drops: the view would open a dropped file in place of the page; the page gets
// the paths as the "file-drop" event instead.

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Atoms are interned, so comparing pointers is enough. The target list belongs to the drag context
// and must not be freed here.
bool carries_uris(GdkDragContext* ctx) {
  for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list_atom()) return true;
  }
  return false;
}

// These handlers run before the widget class's own, so stopping the emission keeps WebKit from
// seeing a file drag. Drags without a URI list, such as selected text, pass through untouched in
// all four handlers.
gboolean on_drag_motion(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  if (!carries_uris(ctx)) return FALSE;
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  g_signal_stop_emission_by_name(w, "drag-motion");
  return TRUE;
}

void on_drag_leave(GtkWidget* w, GdkDragContext* ctx, guint, gpointer) {
  if (carries_uris(ctx)) g_signal_stop_emission_by_name(w, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  if (!carries_uris(ctx)) return FALSE;
  // The data is not available yet: this asks the drag source for it, and the answer arrives in
  // on_drag_data_received, which also finishes the drag.
  gtk_drag_get_data(w, ctx, uri_list_atom(), time);
  g_signal_stop_emission_by_name(w, "drag-drop");
  return TRUE;
}

void on_drag_data_received(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint time,
                           gpointer user) {
  // The view's own requests for other formats arrive through the same signal and must reach
  // WebKit.
  if (gtk_selection_data_get_target(data) != uri_list_atom()) return;
  g_signal_stop_emission_by_name(w, "drag-data-received");
  Json paths = Json::array();
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) {
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.push_back(std::string(path));
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  // Called even when no path was found, because the source waits for the drag to end. The FALSE
  // says not to delete the original, as a move would.
  gtk_drag_finish(ctx, TRUE, FALSE, time);
  auto* dw = static_cast<DesktopWindow*>(user);
  // A drop with no local files sends no event.
  if (!paths.empty() && dw->options.emit) dw->options.emit("file-drop", Json{{"paths", paths}});
}

// ---- automation (WebKitWebDriver)

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  // Hands the driver the view that already shows the page instead of making a second one. WebKit
  // accepts only a view built with "is-controlled-by-automation", which create_window sets under
  // the same option.
  return static_cast<DesktopWindow*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "quillmere");
  webkit_application_info_set_version(info, 0, 2, 11);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

void add_script(WebKitUserContentManager* ucm, std::string_view source) {
  // WebKit wants a null-terminated string, which a string_view does not promise.
  std::string text(source);
  // Injected at document start, so the script is in place before the page's own scripts run, and
  // only in the top frame. The two null lists put no limit on the addresses it applies to.
  WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

// GTK would set the whole locale from the desktop's language. The texts it shows keep that
// language, but numbers stay as the C locale writes them: the studio's own numbers never go
// through the locale (util/number_text), yet a library writing or reading one with printf
// or strtod in this process would otherwise write "3,50" for a desktop language that does.
bool open_display(int* argc, char*** argv) {
  // Has to come before gtk_init_check, which would otherwise set the locale itself and undo the
  // numeric setting below.
  gtk_disable_setlocale();
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  return gtk_init_check(argc, argv);
}

// The brand mark as the window's icon (task switcher, title bar). A picture that does not
// decode leaves the desktop's default icon: nothing else depends on it.
void set_window_icon(GtkWindow* window, const std::string& png) {
  if (png.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  GError* error = nullptr;
  bool wrote = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error);
  // A loader must be closed before its last reference goes. After a failed write the error is
  // already set, and a GError must not be overwritten, so the close then gets no place to report
  // one.
  bool closed = gdk_pixbuf_loader_close(loader, wrote ? &error : nullptr);
  if (wrote && closed) {
    // The pixbuf belongs to the loader; the window takes its own reference, so releasing the
    // loader below does not take the icon away.
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
  } else {
    spdlog::warn("the window icon does not decode: {}", error ? error->message : "unknown error");
  }
  if (error) g_error_free(error);
  g_object_unref(loader);
}

DesktopWindow* create_window(const WindowOptions& options) {
  auto* dw = new DesktopWindow;
  // A full copy, because the signal handlers use the options, callbacks included, long after the
  // caller's object may be gone.
  dw->options = options;
  const WindowConfig& cfg = options.config;

  // Web storage (the page's local storage included) persists between runs.
  std::string data_dir = options.web_data_dir.string();
  // The paths are held in named strings because their c_str() pointers must stay valid through the
  // next call.
  std::string cache_dir = options.web_cache_dir.string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  dw->web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(dw->web_context, TRUE);
    g_signal_connect(dw->web_context, "automation-started", G_CALLBACK(on_automation_started), dw);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  add_script(ucm, opener_page_script());
  add_script(ucm, dialog_page_script());
  add_script(ucm, shell_page_script());

  // The context, the content manager and the automation flag can only be given at construction,
  // hence g_object_new instead of setters. The view takes its own references, so the local ones to
  // the settings and the manager are dropped right after.
  dw->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", dw->web_context, "settings", settings,
                                          "user-content-manager", ucm, "is-controlled-by-automation",
                                          options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);

  g_signal_connect(dw->view, "decide-policy", G_CALLBACK(on_decide_policy), dw);
  g_signal_connect(dw->view, "create", G_CALLBACK(on_create), dw);
  // Asked to close (by the automation session, or a script allowed to): the window closes
  // as if the user had closed it, so the window state is still written.
  g_signal_connect(dw->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* d = static_cast<DesktopWindow*>(data);
                     if (d->window) {
                       // gtk_widget_destroy sends no delete-event, so on_delete will not run and
                       // the geometry has to be recorded here.
                       record_geometry(d);
                       gtk_widget_destroy(d->window);
                     }
                   }),
                   dw);
  g_signal_connect(dw->view, "drag-motion", G_CALLBACK(on_drag_motion), dw);
  g_signal_connect(dw->view, "drag-leave", G_CALLBACK(on_drag_leave), dw);
  g_signal_connect(dw->view, "drag-drop", G_CALLBACK(on_drag_drop), dw);
  g_signal_connect(dw->view, "drag-data-received", G_CALLBACK(on_drag_data_received), dw);

  dw->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(dw->window), cfg.title.c_str());
  set_window_icon(GTK_WINDOW(dw->window), options.icon_png);
  // Comes before the handlers are connected and before the window is shown: dw->state already
  // holds the saved or configured values when the first configure event updates it.
  restore_state(dw);
  gtk_container_add(GTK_CONTAINER(dw->window), GTK_WIDGET(dw->view));
  g_signal_connect(dw->window, "configure-event", G_CALLBACK(on_configure), dw);
  g_signal_connect(dw->window, "window-state-event", G_CALLBACK(on_window_state), dw);
  g_signal_connect(dw->window, "delete-event", G_CALLBACK(on_delete), dw);
  g_signal_connect(dw->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     // The cleared pointer is how the hooks, launch_uri and on_quit_signal know
                     // the window is gone. The DesktopWindow itself stays, so run_window_loop can
                     // still read its state.
                     static_cast<DesktopWindow*>(data)->window = nullptr;
                     gtk_main_quit();
                   }),
                   dw);
  gtk_widget_show_all(dw->window);
  gtk_widget_grab_focus(GTK_WIDGET(dw->view));
  return dw;
}

DesktopHooks desktop_hooks(DesktopWindow& window) {
  DesktopWindow* dw = &window;
  DesktopHooks h;
  // The page goes on at once; the box closes itself when answered.
  h.message = [dw](const std::string& message, const std::string& title, const std::string& kind) {
    // The strings are captured by value because this hook returns without waiting, perhaps before
    // the box is built.
    post_to_gtk([dw, message, title, kind] {
      GtkWidget* box = message_box(dw, message_type(kind), GTK_BUTTONS_OK, message, title);
      g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
      gtk_widget_show(box);
    });
  };
  // Blocks the calling thread until the user answers. It must not be called on the GTK thread,
  // which would then wait for a response that only its own loop can deliver; open_dialog has the
  // same rule.
  h.confirm = [dw](const std::string& message, const std::string& title, const std::string& kind) {
    // Shared, because std::function needs a copyable callable and a promise can only be moved.
    auto answer = std::make_shared<std::promise<bool>>();
    auto future = answer->get_future();
    post_to_gtk([dw, message, title, kind, answer] {
      // "info" becomes a question mark here, since the box asks something; warnings and errors
      // keep their own look.
      GtkWidget* box = message_box(dw, kind == "info" ? GTK_MESSAGE_QUESTION : message_type(kind),
                                   GTK_BUTTONS_OK_CANCEL, message, title);
      // A signal handler receives only a raw pointer, so a heap-held shared_ptr keeps the promise
      // alive; the closure's notify deletes it when the handler is disconnected.
      auto* held = new std::shared_ptr<std::promise<bool>>(answer);
      g_signal_connect_data(
          box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
            (*static_cast<std::shared_ptr<std::promise<bool>>*>(p))->set_value(response == GTK_RESPONSE_OK);
            // Destroying the box on its first response also means the promise is set only once; a
            // second set_value would throw. Any response but OK, closing the box included, counts
            // as no.
            gtk_widget_destroy(GTK_WIDGET(d));
          }),
          held, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<std::promise<bool>>*>(p); },
          static_cast<GConnectFlags>(0));
      gtk_widget_show(box);
    });
    return future.get();
  };
  // Answers null when the dialog is cancelled, an array of paths when several may be chosen, and a
  // single path string otherwise.
  h.open_dialog = [dw](const OpenDialogOptions& opts) {
    auto answer = std::make_shared<std::promise<Json>>();
    auto future = answer->get_future();
    post_to_gtk([dw, opts, answer] {
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
          opts.title.empty() ? nullptr : opts.title.c_str(), dw->window ? GTK_WINDOW(dw->window) : nullptr,
          opts.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
      gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), opts.multiple);
      for (const auto& f : opts.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) {
          // "*" is passed through by itself: any_case_pattern would make it "*.[*]", which matches
          // only names ending in a literal ".*".
          gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : any_case_pattern(ext).c_str());
        }
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
      }
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
      auto* held = new std::shared_ptr<std::promise<Json>>(answer);
      g_signal_connect_data(
          chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
            bool multiple = gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(d));
            Json out = nullptr;
            if (response == GTK_RESPONSE_ACCEPT) {
              // The caller owns both the list and each name in it, hence the two kinds of free
              // below.
              GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
              Json list = Json::array();
              for (GSList* l = files; l; l = l->next) {
                list.push_back(std::string(static_cast<char*>(l->data)));
                g_free(l->data);
              }
              g_slist_free(files);
              // With multiple selection on, even one chosen file comes back as an array, so the
              // shape of the answer depends on the options and not on the count.
              if (multiple) out = list;
              else if (!list.empty()) out = list[0];
            }
            (*static_cast<std::shared_ptr<std::promise<Json>>*>(p))->set_value(out);
            // The native chooser is a plain object and not a widget, so no parent owns it. The
            // reference from its creation keeps it alive while it is open and is given up here,
            // after the last use.
            g_object_unref(d);
          }),
          held, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<std::promise<Json>>*>(p); },
          static_cast<GConnectFlags>(0));
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
    return future.get();
  };
  h.open_uri = [dw](const std::string& uri) -> Status {
    auto answer = std::make_shared<std::promise<Status>>();
    auto future = answer->get_future();
    // Launching does not wait for the user, so the promise is set within the posted work itself.
    post_to_gtk([dw, uri, answer] { answer->set_value(launch_uri(dw, uri)); });
    return future.get();
  };
  return h;
}

void load_start_url(DesktopWindow& window, const std::string& url) { webkit_web_view_load_uri(window.view, url.c_str()); }

int run_window_loop(DesktopWindow& window, WindowState& final_state) {
  // In window mode start-up installs no quit handlers of its own, so these sources turn SIGINT and
  // SIGTERM into an orderly end of the loop.
  g_unix_signal_add(SIGINT, on_quit_signal, &window);
  g_unix_signal_add(SIGTERM, on_quit_signal, &window);
  gtk_main();
  // Read from the DesktopWindow and not from the widget, which no longer exists if the user closed
  // the window. The handlers recorded the geometry before the loop ended.
  final_state = window.state;
  return 0;
}

// Filled by position, so the order has to match the members of WindowModule.
const WindowModule kModule = {open_display, create_window, desktop_hooks, load_start_url, run_window_loop};

}  // namespace
}  // namespace qlm::shell

// C linkage keeps the symbol name unmangled, equal to kWindowModuleEntry, and default visibility
// exports it from the library. The table is static, so the pointer holds for as long as the module
// stays loaded.
extern "C" __attribute__((visibility("default"))) const qlm::shell::WindowModule* qlm_window_module() {
  return &qlm::shell::kModule;
}
