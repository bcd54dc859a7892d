// The baseline: a minimal signaling relay on Node's `ws` package, as a self-hoster would
// write it. Same routing as parlune-server: welcome with a code (the claimed id when free,
// else a random one), relay of offer/answer/ice-candidate/disconnect/error with from set,
// peer_not_found for unknown codes.
'use strict';
const { WebSocketServer } = require('ws');

const port = Number(process.argv[2] || 0);
const alphabet = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
const relayed = new Set(['offer', 'answer', 'ice-candidate', 'disconnect', 'error']);
const clients = new Map();
const clean = (text) => String(text || '').toUpperCase().replace(/[^A-Z0-9]/g, '');

function freshCode() {
  for (;;) {
    let code = '';
    for (let i = 0; i < 8; i++) code += alphabet[Math.floor(Math.random() * alphabet.length)];
    if (!clients.has(code)) return code;
  }
}

const wss = new WebSocketServer({ host: '127.0.0.1', port, path: '/ws', maxPayload: 64 * 1024 });
wss.on('connection', (ws, req) => {
  const url = new URL(req.url, 'http://localhost');
  let code = clean(url.searchParams.get('id'));
  if (!code || clients.has(code)) code = freshCode();
  clients.set(code, ws);
  ws.send(JSON.stringify({ type: 'welcome', payload: { id: code } }));
  ws.on('message', (data) => {
    let msg;
    try {
      msg = JSON.parse(data);
    } catch {
      return;
    }
    if (!msg || !relayed.has(msg.type) || typeof msg.to !== 'string') return;
    const to = clean(msg.to);
    const target = clients.get(to);
    if (!target) {
      ws.send(JSON.stringify({ type: 'error', payload: { reason: 'peer_not_found', id: to } }));
      return;
    }
    target.send(JSON.stringify({ type: msg.type, from: code, to, payload: msg.payload }));
  });
  ws.on('close', () => {
    if (clients.get(code) === ws) clients.delete(code);
  });
});
wss.on('listening', () => console.log(`listening on 127.0.0.1:${wss.address().port}`));
