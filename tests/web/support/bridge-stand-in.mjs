// The in-page stand-in for window.ambrelBridge. Both functions here are serialised into init
// scripts, so they must not reach anything outside their own bodies. Same surface as the
// shell's bridge: invoke(command, args) resolves with the value or rejects with an error text,
// and listen(event, handler) calls handler(payload) for every event sent.
//
// `answers` maps a command to one answer or to a list that is used up in order (the last one
// stays): { value } resolves, { error: 'text' } rejects, { hold: true } keeps the call open until
// the test resolves or rejects it. A command without an answer rejects and counts as a problem.
// The answers come from a second init script, added for each load; the last one added wins.
export function installBridgeStandIn() {
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const queuesOf = (answers) => new Map(Object.entries(answers).map(([command, a]) => [command, [].concat(a)]));
  let answerQueues = new Map();
  const calls = [];
  const handlers = new Map();
  const held = [];
  const problems = [];
  let nextListenerId = 1;

  const nextAnswer = (command) => {
    const queue = answerQueues.get(command);
    if (!queue || queue.length === 0) return undefined;
    return queue.length > 1 ? queue.shift() : queue[0];
  };

  const invoke = (command, args) => {
    calls.push({ command, args: clone(args) ?? null });
    const answer = nextAnswer(command);
    return new Promise((resolve, reject) => {
      if (answer === undefined) {
        problems.push(`unexpected command ${command}`);
        reject(`unknown command ${command}`);
      } else if (answer.hold) {
        held.push({ command, resolve, reject });
      } else if ('error' in answer) {
        reject(answer.error);
      } else {
        resolve(clone(answer.value));
      }
    });
  };

  const listen = (event, handler) => {
    calls.push({ listen: event });
    if (!handlers.has(event)) handlers.set(event, []);
    handlers.get(event).push(handler);
    return Promise.resolve(nextListenerId++);
  };

  const unlisten = (event) => {
    problems.push(`unexpected unlisten of ${event}`);
    return Promise.resolve();
  };

  const settleHeld = (command, settle) => {
    const index = held.findIndex((call) => call.command === command);
    if (index < 0) throw new Error(`no held call of ${command}`);
    const [call] = held.splice(index, 1);
    settle(call);
  };

  Object.defineProperty(window, 'ambrelBridge', {
    value: Object.freeze({ invoke, listen, unlisten }),
  });

  document.addEventListener('securitypolicyviolation', (e) => {
    problems.push(`policy violation: ${e.violatedDirective} ${e.blockedURI}`);
  });

  // Test-only handle, reached through page.evaluate.
  Object.defineProperty(window, '__ambrelStandIn', {
    value: Object.freeze({
      configure: (answers) => { answerQueues = queuesOf(answers); },
      calls: () => clone(calls),
      takeProblems: () => problems.splice(0),
      heldCommands: () => held.map((call) => call.command),
      listeners: (event) => (handlers.get(event) ?? []).length,
      setAnswer: (command, answer) => answerQueues.set(command, [].concat(answer)),
      resolve: (command, value) => settleHeld(command, (call) => call.resolve(clone(value))),
      reject: (command, text) => settleHeld(command, (call) => call.reject(text)),
      emit: (event, payload) => {
        for (const [index, handler] of (handlers.get(event) ?? []).entries()) {
          handler(clone(payload), { event, id: index + 1 });
        }
      },
    }),
  });
}

export function configureBridgeStandIn(answers) {
  window.__ambrelStandIn.configure(answers);
}
