// The service worker: keeps a copy of the app shell so the home-screen app opens even while the
// PC is off. The network always wins when it answers, so a new version shows up on the next load.
'use strict';

const CACHE = 'emberslate-v2';
// The phone's page and every module it starts with (those index.html names). The editor, loaded
// when edit mode first starts, is kept by the fetch handler below like any other answer.
const SHELL = [
  '/',
  '/app.css',
  '/app/vocabulary.js',
  '/app/core.js',
  '/app/sheets.js',
  '/app/deck.js',
  '/app/command.js',
  '/app/pairing.js',
  '/app/menu.js',
  '/app/phone.js',
  '/manifest.webmanifest',
  '/icons/icon-192.png',
];

self.addEventListener('install', (event) => {
  event.waitUntil(
    caches
      .open(CACHE)
      .then((cache) => cache.addAll(SHELL))
      .then(() => self.skipWaiting()),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((n) => n !== CACHE).map((n) => caches.delete(n))))
      .then(() => self.clients.claim()),
  );
});

self.addEventListener('fetch', (event) => {
  const req = event.request;
  if (req.method !== 'GET') return;
  const url = new URL(req.url);
  // API answers are live data: never from a cache.
  if (url.origin !== self.location.origin || url.pathname.startsWith('/api/')) return;
  event.respondWith(
    fetch(req)
      .then((resp) => {
        if (resp.ok) {
          const copy = resp.clone();
          caches
            .open(CACHE)
            .then((cache) => cache.put(req, copy))
            .catch(() => {});
        }
        return resp;
      })
      .catch(() => caches.match(req).then((hit) => hit || caches.match('/'))),
  );
});
