(() => {
  "use strict";
  if (window.ambrelBridge) return;
  const post = (message) =>
    window.webkit.messageHandlers.ambrelBridge.postMessage(JSON.stringify(message));
  const randomId = () => {
    const bytes = new Uint32Array(2);
    crypto.getRandomValues(bytes);
    return bytes[0].toString(16) + bytes[1].toString(16);
  };
  const pending = new Map();
  const listeners = new Map();

  // The native side answers a call by the id it finds beside a command name, and it can read the
  // name only as a text; a call named by anything else would wait for ever, so it never leaves.
  const nameKind = (command) =>
    command === null ? "null" : Array.isArray(command) ? "array" : typeof command;

  const invoke = (command, args = {}) =>
    new Promise((resolve, reject) => {
      if (typeof command !== "string") {
        reject(`invalid command name: expected a string, got ${nameKind(command)}`);
        return;
      }
      let id = randomId();
      while (pending.has(id)) id = randomId();
      pending.set(id, { resolve, reject });
      // The arguments as a JSON text of their own: arguments that the native side cannot parse
      // still leave it the call's id to answer.
      post({ id, command, args: JSON.stringify(args) });
    });

  const listen = async (event, handler) => {
    const id = await invoke("plugin:event|listen", { event });
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return id;
  };

  const unlisten = (event, id) => {
    const handlers = listeners.get(event);
    if (handlers) handlers.delete(id);
    return invoke("plugin:event|unlisten", { event, eventId: id });
  };

  // Called by the native side, with the values as arguments; an error is a JSON text as well.
  const reply = (id, ok, json) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(JSON.parse(json));
    else call.reject(JSON.parse(json));
  };
  const deliver = (event, json) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    const payload = JSON.parse(json);
    for (const [id, handler] of [...handlers]) {
      if (handlers.has(id)) handler(payload, { event, id });
    }
  };

  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.hasAttribute("data-ambrel-drag")) return;
    e.preventDefault();
    invoke(e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging")
      .catch(() => {});
  });

  Object.defineProperty(window, "ambrelBridge", {
    value: Object.freeze({ invoke, listen, unlisten }),
  });
  Object.defineProperty(window, "__ambrelBridgeNative", {
    value: Object.freeze({ reply, deliver }),
  });
})();
