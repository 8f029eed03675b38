// The site's service worker: after one visit the page runs offline. It keeps
// the site's own files, and nothing else, in a cache named after the build
// (web/build.sh fills in BUILD and SITE_FILES: a hash of those files, and
// their paths). A new build is a new sw.js, so the browser installs it on the
// next visit; it fetches every file afresh, takes over, and drops the caches
// of older builds. Until then the cached build answers first, online or not.

/* global BUILD, SITE_FILES */
const CACHE = `qbtool-${BUILD}`;
const scope = new URL(self.registration.scope);
// The folder itself is its index.html.
const sitePath = (url) => (url.pathname === scope.pathname ? 'index.html' : url.pathname.slice(scope.pathname.length));
const siteFiles = new Set(SITE_FILES);

self.addEventListener('install', (event) => {
  event.waitUntil(
    (async () => {
      const cache = await caches.open(CACHE);
      // Past the HTTP cache too: an older build's file must not come back from there.
      await cache.addAll(SITE_FILES.map((f) => new Request(f, { cache: 'reload' })));
      await self.skipWaiting();
    })(),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    (async () => {
      for (const name of await caches.keys()) if (name.startsWith('qbtool-') && name !== CACHE) await caches.delete(name);
      await self.clients.claim();
    })(),
  );
});

self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== 'GET' || url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) return;
  const file = sitePath(url);
  if (!siteFiles.has(file)) return;
  event.respondWith(
    (async () => {
      const cache = await caches.open(CACHE);
      return (await cache.match(file)) ?? fetch(event.request);
    })(),
  );
});
