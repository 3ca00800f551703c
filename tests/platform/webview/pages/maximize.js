import { bridge, until, finish } from "/harness.js";

const maximized = async (wanted) =>
  until(async () => (await bridge.invoke("test_window")).maximized === wanted);

const results = { start: (await bridge.invoke("test_window")).maximized };
await bridge.invoke("plugin:window|internal_toggle_maximize");
results.maximized = await maximized(true);
await bridge.invoke("plugin:window|internal_toggle_maximize");
results.restored = await maximized(false);
const drag = document.getElementById("drag");
drag.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 2 }));
results.doublePress = await maximized(true);
await finish(results);
