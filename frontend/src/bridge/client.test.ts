import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BridgeClient, BridgeError, type SocketLike } from './client';

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: string[] = [];
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  send(data: string) {
    this.sent.push(data);
  }
  close() {
    this.onclose?.({});
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  deliver(message: unknown) {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
  sentMessages() {
    return this.sent.map((text) => JSON.parse(text));
  }
}

describe('BridgeClient', () => {
  let sockets: FakeSocket[];
  let client: BridgeClient;

  beforeEach(() => {
    vi.useFakeTimers();
    sockets = [];
    client = new BridgeClient(() => {
      const socket = new FakeSocket();
      sockets.push(socket);
      return socket;
    }, 100);
  });
  afterEach(() => vi.useRealTimers());

  it('queues calls until the socket opens and resolves each by its id, in any order', async () => {
    const greet = client.call('Greet', 'Ali');
    const mode = client.call('GetRuntimeMode');
    expect(sockets).toHaveLength(1);
    expect(sockets[0].sent).toHaveLength(0);
    sockets[0].open();
    const [first, second] = sockets[0].sentMessages();
    expect(first).toEqual({ id: first.id, method: 'Greet', args: ['Ali'] });
    expect(second.method).toBe('GetRuntimeMode');
    sockets[0].deliver({ id: second.id, result: { widget: false } });
    sockets[0].deliver({ id: first.id, result: 'Merhaba Ali! Parlune hazir.' });
    await expect(greet).resolves.toBe('Merhaba Ali! Parlune hazir.');
    await expect(mode).resolves.toEqual({ widget: false });
  });

  it('rejects with the backend error text unchanged', async () => {
    client.start();
    sockets[0].open();
    const call = client.call('SaveThemeSettings', 'corporate');
    const { id } = sockets[0].sentMessages()[0];
    sockets[0].deliver({ id, error: 'open devices.json: permission denied' });
    await expect(call).rejects.toThrow(new BridgeError('open devices.json: permission denied'));
  });

  it('a result of none resolves as null', async () => {
    client.start();
    sockets[0].open();
    const call = client.call('ClientLog', 'x');
    sockets[0].deliver({ id: sockets[0].sentMessages()[0].id, result: null });
    await expect(call).resolves.toBeNull();
  });

  it('delivers events to subscribers until they unsubscribe', () => {
    client.start();
    sockets[0].open();
    const seen: unknown[] = [];
    const unsubscribe = client.on('state:update', (state) => seen.push(state.status));
    const other = vi.fn();
    client.on('devices:update', other);
    sockets[0].deliver({ event: 'state:update', arg: { status: 'idle', myId: '', connected: false } });
    unsubscribe();
    sockets[0].deliver({ event: 'state:update', arg: { status: 'connecting' } });
    expect(seen).toEqual(['idle']);
    expect(other).not.toHaveBeenCalled();
  });

  it('a failing listener does not keep the others from the event', () => {
    client.start();
    sockets[0].open();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const second = vi.fn();
    client.on('screen:status', () => {
      throw new Error('boom');
    });
    client.on('screen:status', second);
    sockets[0].deliver({ event: 'screen:status', arg: '{}' });
    expect(second).toHaveBeenCalledWith('{}');
    errors.mockRestore();
  });

  it('fails calls in flight when the connection drops, then reconnects', async () => {
    client.start();
    sockets[0].open();
    const lost = client.call('GetState');
    sockets[0].close();
    await expect(lost).rejects.toThrow('bridge connection lost');
    vi.advanceTimersByTime(100);
    expect(sockets).toHaveLength(2);
    const next = client.call('GetFPS');
    sockets[1].open();
    sockets[1].deliver({ id: sockets[1].sentMessages()[0].id, result: 15 });
    await expect(next).resolves.toBe(15);
  });

  it('answers the backend requests with the handler result or its error', async () => {
    client.start();
    sockets[0].open();
    client.handleRequests('dialog', async (payload) => (payload as { buttons: string[] }).buttons[0]);
    sockets[0].deliver({ request: 7, kind: 'dialog', payload: { buttons: ['Evet', 'Hayir'] } });
    sockets[0].deliver({ request: 8, kind: 'unknown', payload: null });
    await vi.runAllTimersAsync();
    const replies = sockets[0].sentMessages();
    expect(replies).toContainEqual({ reply: 7, result: 'Evet' });
    expect(replies).toContainEqual({ reply: 8, error: 'the page cannot answer unknown' });
  });
});
