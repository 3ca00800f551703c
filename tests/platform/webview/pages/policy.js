import { until, finish } from "/harness.js";

const frame = document.getElementById("frame");
const missing = document.getElementById("missing");
await until(() => frame.contentDocument?.readyState === "complete" && missing.complete);
await finish({
  inlineRan: window.inlineRan === true,
  frameInlineRan: frame.contentWindow.inlineRan === true,
  frameHasBridge: frame.contentWindow.ambrelBridge !== undefined,
});
