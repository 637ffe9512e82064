/*
 * Supplies three self-contained JavaScript programs as views of string literals, which stay valid
 * for the life of the process. The two link scripts cooperate through the click's default action:
 * the shell script listens on the body, which a bubbling click reaches before the window, where
 * the opener script listens. A link the shell script took thus arrives with its default prevented,
 * and the opener script leaves it alone.
 */
#include "shell/window/page_scripts.hpp"

namespace qlm::shell {

std::string_view opener_page_script() {
  // Acts on what the shell script leaves alone: a Control- or Shift-click on a link to a
  // web, mail or phone address, or a "_blank" link it did not take.
  return R"JS((() => {
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((el) => el && typeof el.tagName === "string" && el.tagName.toUpperCase() === "A");
    if (!a || !a.href) return;
    if (a.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try { url = new URL(a.href); } catch { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    e.preventDefault();
    fetch("/plugin/opener/open_url", {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ url: url.href }),
    }).catch(() => {});
  });
})();)JS";
}

// Both replacements return at once instead of blocking the page. confirm gives a promise, which is
// truthy in itself, so a caller must await it before testing it.
std::string_view dialog_page_script() {
  return R"JS((() => {
  const call = (op, message) => fetch("/plugin/dialog/" + op, {
    method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ message: String(message), title: "Quillmere", kind: op === "confirm" ? "warning" : "info" }),
  });
  window.alert = (message) => { call("message", message === undefined ? "" : message).catch(() => {}); };
  // A box that cannot be shown counts as Cancel.
  window.confirm = (message) => call("confirm", message === undefined ? "" : message)
    .then((r) => (r.ok ? r.json() : false)).then((v) => v === true).catch(() => false);
})();)JS";
}

// The body may not exist yet when the script runs, so attach waits for DOMContentLoaded while the
// document is loading; called too early, it would add no listener and report nothing.
std::string_view shell_page_script() {
  return R"JS((() => {
  const attach = () => document.body && document.body.addEventListener("click", (e) => {
    const a = e.target && e.target.closest ? e.target.closest("a") : null;
    if (!a) return;
    const href = a.href;
    if (!href || a.target !== "_blank") return;
    if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
    e.preventDefault();
    fetch("/plugin/shell/open", {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ path: href }),
    }).catch(() => {});
  });
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", attach); else attach();
})();)JS";
}

}  // namespace qlm::shell
