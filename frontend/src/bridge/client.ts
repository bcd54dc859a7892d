// The page's side of the bridge: calls to the backend's bound methods and window
// functions, the backend's events, and the backend's questions for the page (dialogs),
// all over one WebSocket to the program that serves this page.

import type { BridgeEvents, Callable } from './types';

// The part of WebSocket the client uses (tests give it a double).
export interface SocketLike {
  readonly readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
}

export type SocketFactory = () => SocketLike;

// A failed call: the message is the backend's error text, unchanged.
export class BridgeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'BridgeError';
  }
}

type Pending = { resolve: (value: unknown) => void; reject: (error: Error) => void };
type RequestHandler = (payload: unknown) => unknown | Promise<unknown>;

export class BridgeClient {
  private socket: SocketLike | null = null;
  private connected = false;
  private stopped = false;
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly outbox: string[] = [];
  private readonly listeners = new Map<string, Set<(arg: unknown) => void>>();
  private readonly requestHandlers = new Map<string, RequestHandler>();

  constructor(
    private readonly factory: SocketFactory,
    private readonly reconnectDelayMs = 500,
  ) {}

  // Calls a bound method (or a "runtime:" window function) with its arguments.
  call<M extends keyof Callable>(
    method: M,
    ...args: Callable[M]['args']
  ): Promise<Callable[M]['result']> {
    const id = this.nextId++;
    const text = JSON.stringify({ id, method, args });
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
      this.transmit(text);
    });
  }

  // Subscribes to an event; the returned function unsubscribes.
  on<E extends keyof BridgeEvents>(event: E, fn: (arg: BridgeEvents[E]) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    const listener = fn as (arg: unknown) => void;
    set.add(listener);
    return () => {
      set.delete(listener);
    };
  }

  // Answers the backend's requests of one kind ("dialog"); the returned function stops.
  handleRequests(kind: string, handler: RequestHandler): () => void {
    this.requestHandlers.set(kind, handler);
    return () => {
      if (this.requestHandlers.get(kind) === handler) this.requestHandlers.delete(kind);
    };
  }

  close(): void {
    this.stopped = true;
    this.socket?.close();
    this.failPending('bridge closed');
  }

  private transmit(text: string): void {
    if (this.connected && this.socket) {
      this.socket.send(text);
      return;
    }
    this.outbox.push(text);
    this.connect();
  }

  private connect(): void {
    if (this.socket || this.stopped) return;
    const socket = this.factory();
    this.socket = socket;
    socket.onopen = () => {
      this.connected = true;
      for (const text of this.outbox.splice(0)) socket.send(text);
    };
    socket.onmessage = (event) => this.receive(event.data);
    socket.onerror = () => {};
    socket.onclose = () => {
      this.socket = null;
      this.connected = false;
      // Calls sent on this connection will never be answered.
      this.failPending('bridge connection lost');
      if (!this.stopped) setTimeout(() => this.connect(), this.reconnectDelayMs);
    };
  }

  // Opens the connection without a call, so that events reach the page from the start.
  start(): void {
    this.connect();
  }

  private failPending(reason: string): void {
    const calls = [...this.pending.values()];
    this.pending.clear();
    for (const call of calls) call.reject(new BridgeError(reason));
  }

  private receive(data: unknown): void {
    if (typeof data !== 'string') return;
    let message: Record<string, unknown>;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (typeof message !== 'object' || message === null) return;
    if (typeof message.event === 'string') {
      for (const listener of [...(this.listeners.get(message.event) ?? [])]) {
        try {
          listener(message.arg);
        } catch (error) {
          console.error(`listener of ${message.event} failed`, error);
        }
      }
      return;
    }
    if (typeof message.request === 'number') {
      void this.answer(message.request, String(message.kind ?? ''), message.payload);
      return;
    }
    if (typeof message.id === 'number') {
      const call = this.pending.get(message.id);
      if (!call) return;
      this.pending.delete(message.id);
      if ('error' in message) {
        call.reject(new BridgeError(String(message.error)));
      } else {
        call.resolve(message.result ?? null);
      }
    }
  }

  private async answer(request: number, kind: string, payload: unknown): Promise<void> {
    const handler = this.requestHandlers.get(kind);
    let reply: Record<string, unknown>;
    if (!handler) {
      reply = { reply: request, error: `the page cannot answer ${kind}` };
    } else {
      try {
        reply = { reply: request, result: (await handler(payload)) ?? null };
      } catch (error) {
        reply = { reply: request, error: error instanceof Error ? error.message : String(error) };
      }
    }
    this.transmit(JSON.stringify(reply));
  }
}

// The bridge of this page: the WebSocket of the server that served it.
export function createPageBridge(): BridgeClient {
  const url = `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/bridge`;
  return new BridgeClient(() => new WebSocket(url) as unknown as SocketLike);
}
