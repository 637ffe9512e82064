// Asks the back end for the project list through the loopback server and shows the answer
// (or the error text the server sends as a JSON string).
let answers = 0;

async function askProjects() {
  const out = document.getElementById("projects");
  const status = document.getElementById("status");
  let text;
  let ok = false;
  try {
    const res = await fetch("/invoke/list_projects", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: "{}",
    });
    const body = await res.text();
    ok = res.ok;
    let value = body;
    try {
      value = JSON.parse(body);
    } catch {
      /* not JSON: show the raw text */
    }
    text = ok ? JSON.stringify(value, null, 2) : String(value);
  } catch (e) {
    text = String(e);
  }
  answers += 1;
  out.textContent = text;
  out.dataset.state = ok ? "ok" : "error";
  status.textContent = `Answered ${answers} time${answers === 1 ? "" : "s"}.`;
}

document.getElementById("ask").addEventListener("click", askProjects);
askProjects();
