// The page's work kept in this browser (IndexedDB), so that a reload or a
// closed tab loses nothing: one object store of values by key. Every call is
// a promise; one that the browser refuses (no IndexedDB, a refused quota)
// rejects with the browser's error, and the page goes on without it.

const NAME = 'qbtool-work';
const STORE = 'work';

let opened = null;

function openDatabase() {
  opened ??= new Promise((resolve, reject) => {
    const r = indexedDB.open(NAME, 1);
    r.onupgradeneeded = () => r.result.createObjectStore(STORE);
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
  // A failed open is tried again next time.
  opened.catch(() => (opened = null));
  return opened;
}

// Runs `fill(store)` in one transaction; resolves to what it returned when
// the transaction is done (its requests' results read then).
async function transaction(mode, fill) {
  const db = await openDatabase();
  const tx = db.transaction(STORE, mode);
  let result;
  try {
    result = fill(tx.objectStore(STORE));
  } catch (e) {
    tx.abort();
    throw e;
  }
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve(result);
    tx.onabort = () => reject(tx.error ?? new DOMException('The transaction was aborted.', 'AbortError'));
  });
}

// Everything kept: {key: value}.
export async function loadAll() {
  const [keys, values] = await transaction('readonly', (s) => [s.getAllKeys(), s.getAll()]);
  return Object.fromEntries(keys.result.map((k, i) => [k, values.result[i]]));
}

// Writes `values` ({key: value}) and deletes `removed` (keys), all or none.
export function saveAll(values, removed = []) {
  return transaction('readwrite', (s) => {
    for (const key of removed) s.delete(key);
    for (const [key, value] of Object.entries(values)) s.put(value, key);
  });
}

export function clearAll() {
  return transaction('readwrite', (s) => s.clear());
}
