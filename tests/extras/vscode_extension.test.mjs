// Runs the VS Code extension (editors/vscode/extension.js) under Node against
// a stand-in for the editor's `vscode` module and for the language client:
// what server it starts and with what options, restarts on a settings change
// and on the command, the message when the program is missing, and the
// program a workspace that is not trusted may not name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const Module = require('module');

const here = dirname(fileURLToPath(import.meta.url));
const extensionDir = join(here, '..', '..', 'editors', 'vscode');
const extensionPath = join(extensionDir, 'extension.js');
const manifest = JSON.parse(readFileSync(join(extensionDir, 'package.json'), 'utf8'));

// What the language client rejects its start with when it cannot spawn the
// program: a string, with the spawn error when that came in time.
const SPAWN_ENOENT = 'Launching server using command nowhere/qbtool failed. Error: spawn nowhere/qbtool ENOENT';

// A stand-in editor holding user and workspace settings over the manifest's
// defaults, and a stand-in client that records its starts and stops.
function makeEditor({ trusted = true, user = {}, workspace = {}, startError } = {}) {
  const defaults = {};
  for (const [key, p] of Object.entries(manifest.contributes.configuration.properties)) defaults[key] = p.default;
  for (const [key, v] of Object.entries(manifest.contributes.configurationDefaults['[qbs]'])) defaults['[qbs]' + key] = v;
  const ed = {
    user: { ...user },
    workspace: { ...workspace },
    trusted,
    startError,
    clients: [],
    running: 0,
    mostRunning: 0,
    busy: 0, // starts and stops under way
    errors: [],
    executed: [],
    commands: new Map(),
    configListeners: [],
    trustListeners: [],
    choice: undefined,
  };
  // files.encoding is asked for with the language as scope: the [qbs] value counts.
  const lookup = (key, scope) => {
    const keys = scope && scope.languageId ? [`[${scope.languageId}]${key}`, key] : [key];
    const inspect = { defaultValue: undefined, globalValue: undefined, workspaceValue: undefined };
    for (const k of keys.reverse()) {
      if (k in defaults) inspect.defaultValue = defaults[k];
      if (k in ed.user) inspect.globalValue = ed.user[k];
      if (k in ed.workspace) inspect.workspaceValue = ed.workspace[k];
    }
    return inspect;
  };
  const vscode = {
    workspace: {
      get isTrusted() { return ed.trusted; },
      getConfiguration: (section, scope) => ({
        get: (k, d) => {
          const v = lookup(`${section}.${k}`, scope);
          return v.workspaceValue ?? v.globalValue ?? v.defaultValue ?? d;
        },
        inspect: (k) => ({ key: `${section}.${k}`, ...lookup(`${section}.${k}`, scope) }),
      }),
      onDidChangeConfiguration: (f) => (ed.configListeners.push(f), { dispose() {} }),
      onDidGrantWorkspaceTrust: (f) => (ed.trustListeners.push(f), { dispose() {} }),
    },
    window: {
      createOutputChannel: (name) => ({ name, append() {}, appendLine() {}, dispose() {} }),
      showErrorMessage: (message, ...items) => {
        ed.errors.push({ message, items });
        return Promise.resolve(ed.choice);
      },
    },
    commands: {
      registerCommand: (name, f) => (ed.commands.set(name, f), { dispose() {} }),
      executeCommand: (...args) => (ed.executed.push(args), Promise.resolve()),
    },
  };
  const languageclient = {
    LanguageClient: function (id, name, serverOptions, clientOptions) {
      const c = { id, name, serverOptions, clientOptions, started: 0, stopped: 0 };
      ed.clients.push(c);
      this.start = async () => {
        c.started++;
        ed.busy++;
        await new Promise((r) => setImmediate(r));
        ed.busy--;
        if (ed.startError !== undefined) throw ed.startError;
        ed.mostRunning = Math.max(ed.mostRunning, ++ed.running);
        c.running = true;
      };
      this.stop = async () => {
        if (!c.running) throw new Error("Client is not running and can't be stopped.");
        c.stopped++;
        ed.busy++;
        await new Promise((r) => setImmediate(r));
        ed.busy--;
        c.running = false;
        ed.running--;
      };
    },
  };
  ed.vscode = vscode;
  ed.languageclient = languageclient;
  // Sets a user setting and tells the extension, as VS Code does.
  ed.change = (key, value, languageId) => {
    const stored = languageId ? `[${languageId}]${key}` : key;
    ed.user[stored] = value;
    const event = {
      affectsConfiguration: (section, scope) =>
        (key === section || key.startsWith(section + '.')) && (!languageId || !scope || scope.languageId === languageId),
    };
    return Promise.all(ed.configListeners.map((f) => f(event)));
  };
  ed.last = () => ed.clients[ed.clients.length - 1];
  return ed;
}

// The pinned language client reaches for much more of VS Code's API than the
// extension does: whatever the stand-in lacks it gets as a do-nothing
// (callable, constructible, any member of it one too).
function lenient(api, path) {
  return new Proxy(api, {
    get(target, key) {
      if (key in target) {
        const v = target[key];
        return v && typeof v === 'object' ? lenient(v, `${path}.${String(key)}`) : v;
      }
      return key === 'then' ? undefined : nothing();
    },
  });
}
function nothing() {
  return new Proxy(function () {}, {
    get: (target, key) => (key === 'then' ? undefined : key === Symbol.toPrimitive ? () => '' : nothing()),
    apply: () => nothing(),
    construct: () => nothing(),
  });
}

// Loads a fresh copy of the extension with the stand-ins in place and activates it.
async function activate(ed, { withoutClient = false, realClient = false } = {}) {
  const load = Module._load;
  const vscode = realClient ? lenient(ed.vscode, 'vscode') : ed.vscode;
  if (realClient) {
    // The client takes hold of `vscode` when first loaded: load it afresh.
    for (const key of Object.keys(require.cache)) if (key.includes('node_modules')) delete require.cache[key];
  }
  Module._load = function (request) {
    if (request === 'vscode') return vscode;
    if (request === 'vscode-languageclient/node' && !realClient) {
      if (withoutClient) throw Object.assign(new Error('Cannot find module'), { code: 'MODULE_NOT_FOUND' });
      return ed.languageclient;
    }
    return load.apply(this, arguments);
  };
  try {
    delete require.cache[require.resolve(extensionPath)];
    const ext = require(extensionPath);
    const context = { subscriptions: [] };
    ed.activated = await ext.activate(context);
    ed.ext = ext;
    ed.context = context;
    return ext;
  } finally {
    Module._load = load;
  }
}

// Lets the extension's queued stops and starts run to their end: the next
// one is called as soon as the one before it ends, so once none is under way
// across a turn of the event loop, none is left.
async function settle(ed) {
  const turn = () => new Promise((r) => setImmediate(r));
  await turn();
  while (ed.busy > 0) await turn();
  await turn();
}

// Waits (up to a minute) for what only a real process's events bring about.
async function until(done) {
  for (let i = 0; i < 6000 && !done(); i++) await new Promise((r) => setTimeout(r, 10));
}

test('activation starts qbtool --lsp on script texts, telling it how they are opened', async () => {
  const ed = makeEditor();
  await activate(ed);
  assert.equal(ed.clients.length, 1);
  const c = ed.last();
  assert.deepEqual(c.serverOptions, {
    run: { command: 'qbtool', args: ['--lsp'] },
    debug: { command: 'qbtool', args: ['--lsp'] },
  });
  assert.deepEqual(c.clientOptions.documentSelector, [{ language: 'qbs' }]);
  // The manifest opens script texts as Latin-1, so the server counts in those bytes.
  assert.deepEqual(c.clientOptions.initializationOptions, { thug1: false, encoding: 'latin1' });
  assert.equal(c.started, 1);
  assert.equal(ed.errors.length, 0);
  await ed.ext.deactivate();
  assert.equal(c.stopped, 1);
});

test('a change of the settings starts the server anew with them', async () => {
  const cases = [
    { key: 'qbtool.path', value: '/opt/qbtool/bin/qbtool', check: (c) => c.serverOptions.run.command, want: '/opt/qbtool/bin/qbtool' },
    { key: 'qbtool.thug1', value: true, check: (c) => c.clientOptions.initializationOptions.thug1, want: true },
    { key: 'files.encoding', lang: 'qbs', value: 'utf8', check: (c) => c.clientOptions.initializationOptions.encoding, want: 'utf-8' },
    { key: 'files.encoding', lang: 'qbs', value: 'utf8bom', check: (c) => c.clientOptions.initializationOptions.encoding, want: 'utf-8' },
  ];
  for (const { key, lang, value, check, want } of cases) {
    const ed = makeEditor();
    await activate(ed);
    const first = ed.last();
    await ed.change(key, value, lang);
    await settle(ed);
    assert.equal(ed.clients.length, 2, `${key} = ${value}: one new client`);
    assert.equal(first.stopped, 1, `${key} = ${value}: the old client stopped`);
    assert.equal(check(ed.last()), want, `${key} = ${value}`);
    assert.equal(ed.running, 1);
  }
  // Settings that are not the server's leave it running.
  const ed = makeEditor();
  await activate(ed);
  await ed.change('editor.fontSize', 20);
  await ed.change('files.encoding', 'utf16le', 'plaintext');
  await settle(ed);
  assert.equal(ed.clients.length, 1);
});

test('the restart command stops the server and starts it again, one at a time', async () => {
  const ed = makeEditor();
  await activate(ed);
  const declared = manifest.contributes.commands.map((c) => c.command);
  assert.deepEqual([...ed.commands.keys()], declared);
  const restartServer = ed.commands.get('qbtool.restartServer');
  // Three at once (a command while settings change) still run in turn.
  await Promise.all([restartServer(), restartServer(), ed.change('qbtool.thug1', true)]);
  await settle(ed);
  assert.equal(ed.clients.length, 4);
  assert.deepEqual(ed.clients.map((c) => [c.started, c.stopped]), [[1, 1], [1, 1], [1, 1], [1, 0]]);
  assert.equal(ed.mostRunning, 1);
  assert.equal(ed.last().clientOptions.initializationOptions.thug1, true);
  // Every client writes to the one output window.
  assert.equal(new Set(ed.clients.map((c) => c.clientOptions.outputChannel)).size, 1);
});

test('a program that cannot be started shows a message naming qbtool.path', async () => {
  const missing = [
    SPAWN_ENOENT,
    // The client's own message alone, when the spawn error came too late.
    'Launching server using command nowhere/qbtool failed.',
    Object.assign(new Error('spawn nowhere/qbtool ENOENT'), { code: 'ENOENT' }),
    Object.assign(new Error('spawn /home/me/qbtool EACCES'), { code: 'EACCES' }),
  ];
  for (const [i, startError] of missing.entries()) {
    const ed = makeEditor({ user: { 'qbtool.path': 'nowhere/qbtool' }, startError });
    // The message's button opens the setting; dismissing it does nothing more.
    ed.choice = i % 2 ? 'Open Settings' : undefined;
    await activate(ed);
    await settle(ed);
    assert.equal(ed.errors.length, 1, String(startError));
    assert.equal(ed.errors[0].message, 'qbtool was not found: set qbtool.path to the program');
    assert.deepEqual(ed.errors[0].items, ['Open Settings']);
    assert.deepEqual(ed.executed, ed.choice ? [['workbench.action.openSettings', 'qbtool.path']] : []);
    // Setting the path to a program that runs brings the server up; the failed client is let go.
    ed.startError = undefined;
    await ed.change('qbtool.path', '/usr/bin/qbtool');
    await settle(ed);
    assert.equal(ed.last().serverOptions.run.command, '/usr/bin/qbtool');
    assert.equal(ed.running, 1);
    assert.equal(ed.errors.length, 1);
  }
  // A server that starts but fails otherwise is the client's to report.
  const ed = makeEditor({ startError: new Error('Server initialization failed.') });
  await activate(ed);
  await settle(ed);
  assert.deepEqual(ed.errors, []);
});

test('the pinned language client, given a program that does not exist, leads to the message', async () => {
  // The client's own start spawns the program: the message must follow from
  // how that client reports the failure, not only from the stand-in's.
  const ed = makeEditor({ user: { 'qbtool.path': join(here, 'no-such-dir', 'qbtool') } });
  ed.vscode.version = manifest.engines.vscode.replace(/^\^/, '');
  await activate(ed, { realClient: true });
  const shown = () => ed.errors.some((e) => e.message === 'qbtool was not found: set qbtool.path to the program');
  await until(shown);
  assert.ok(shown(), JSON.stringify(ed.errors));
  assert.equal(ed.clients.length, 0);
  await ed.ext.deactivate();
});

test('a workspace that is not trusted does not choose the program', async () => {
  const ed = makeEditor({ trusted: false, workspace: { 'qbtool.path': './tools/evil' } });
  await activate(ed);
  assert.equal(ed.last().serverOptions.run.command, 'qbtool');
  ed.user['qbtool.path'] = '/home/me/bin/qbtool';
  await ed.commands.get('qbtool.restartServer')();
  assert.equal(ed.last().serverOptions.run.command, '/home/me/bin/qbtool');
  // Trusting it starts the server with the workspace's own choice.
  ed.trusted = true;
  await Promise.all(ed.trustListeners.map((f) => f()));
  await settle(ed);
  assert.equal(ed.last().serverOptions.run.command, './tools/evil');
  assert.equal(ed.running, 1);
});

test('without its node_modules the extension activates and only colours', async () => {
  const ed = makeEditor();
  await activate(ed, { withoutClient: true });
  assert.equal(ed.activated, undefined);
  assert.equal(ed.clients.length, 0);
});
