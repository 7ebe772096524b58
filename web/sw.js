// The page's service worker: the page's own files are kept when first fetched, so that the page
// opens again without a network. The network comes first, so that a new version is taken as soon
// as it is served; only the page's origin is ever asked.
'use strict';

const cacheName = 'd88tools';
const files = ['./', 'index.html', 'style.css', 'page.js', 'worker.js', 'd88tools.wasm', 'favicon.svg'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(files)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (event) => {
  const {request} = event;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(cacheName);
    try {
      const response = await fetch(request);
      if (response.ok) await cache.put(request, response.clone());
      return response;
    } catch (error) {
      const kept = await cache.match(request, {ignoreSearch: true});
      if (kept) return kept;
      throw error;
    }
  })());
});
