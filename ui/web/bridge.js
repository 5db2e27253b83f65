// The page's side of the bridge to the native host.
//
// invoke(name, args) sends a named message and gives a Promise of its JSON
// answer; it rejects with the host's error text. listen(name, handler) gets
// the events the host sends to this window. windowLabel says which window
// this page is in ("main" or "settings").

const channel = window.__praxilune;

export const windowLabel = channel ? channel.label : "main";

export async function invoke(name, args = {}) {
  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.praxilune;
  if (!handler) {
    throw "the native host is not available";
  }
  let answer;
  try {
    answer = await handler.postMessage(JSON.stringify({ name, args }));
  } catch (error) {
    throw typeof error === "string" ? error : (error && error.message) || String(error);
  }
  return JSON.parse(answer);
}

const handlers = new Map();

if (channel) {
  channel.listen((message) => {
    const listeners = handlers.get(message.event);
    if (!listeners) {
      return;
    }
    for (const listener of listeners) {
      try {
        listener(message.payload);
      } catch (error) {
        console.error(`event ${message.event}:`, error);
      }
    }
  });
}

// Calls handler(payload) for each event `name`; gives a function that stops it.
export function listen(name, handler) {
  if (!handlers.has(name)) {
    handlers.set(name, new Set());
  }
  handlers.get(name).add(handler);
  return () => handlers.get(name).delete(handler);
}

// Starts moving this window with the pointer (call it from a primary-button
// mousedown on a drag region); the window follows until the button is up.
export function startDragging() {
  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.praxiluneDrag;
  if (handler) {
    handler.postMessage(windowLabel);
  }
}
