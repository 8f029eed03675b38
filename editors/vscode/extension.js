// Starts `qbtool --lsp` for script texts: the compiler's own errors as
// diagnostics, hover, go to definition, completion of names and quick fixes.
// A change of the qbtool.* settings (or of how script texts are opened)
// starts the server anew, as does the command "qbtool: Restart the server".
'use strict';

const vscode = require('vscode');

const NOT_FOUND = 'qbtool was not found: set qbtool.path to the program';

let client;
// Stops and starts run one after another, never two at once.
let queue = Promise.resolve();

// VS Code's name of an encoding as the server's: UTF-8 (with or without a
// byte order mark) and Latin-1 it knows; any other it names as unknown.
function serverEncoding(name) {
  if (name === 'utf8' || name === 'utf8bom') return 'utf-8';
  if (name === 'iso88591') return 'latin1';
  return name;
}

// The program to run. A workspace that is not trusted does not get to name
// it: its value is passed over for the user's own (VS Code does so too for
// the restricted settings; this keeps it so whatever reads the settings).
function programPath(settings) {
  if (vscode.workspace.isTrusted === false) {
    const seen = settings.inspect('path') || {};
    return seen.globalValue || seen.defaultValue || 'qbtool';
  }
  return settings.get('path', 'qbtool') || 'qbtool';
}

// Whether a start failed because the program could not be run at all: the
// language client rejects with "Launching server using command X failed."
// (followed by the spawn error, ENOENT when there is no such program).
function programMissing(error) {
  if (error && (error.code === 'ENOENT' || error.code === 'EACCES')) return true;
  const text = String(error && error.message !== undefined ? error.message : error);
  return /\b(ENOENT|EACCES)\b/.test(text) || /^Launching server using command .* failed\./.test(text);
}

function createClient(languageclient, outputChannel) {
  const settings = vscode.workspace.getConfiguration('qbtool');
  // The server counts string lengths in the file's bytes: it is told how
  // script texts are opened (Latin-1 unless the user chose otherwise).
  const opened = vscode.workspace.getConfiguration('files', { languageId: 'qbs' }).get('encoding', 'utf8');
  const server = { command: programPath(settings), args: ['--lsp'] };
  return new languageclient.LanguageClient(
    'qbtool',
    'qbtool',
    { run: server, debug: server },
    {
      documentSelector: [{ language: 'qbs' }],
      initializationOptions: { thug1: settings.get('thug1', false), encoding: serverEncoding(opened) },
      // One output window for every start, not a new one each time.
      outputChannel,
    },
  );
}

async function stopClient() {
  const old = client;
  client = undefined;
  if (!old) return;
  try {
    await old.stop();
  } catch (e) {
    // A client whose start failed has nothing to stop.
  }
}

function restart(languageclient, outputChannel) {
  queue = queue.then(async () => {
    await stopClient();
    client = createClient(languageclient, outputChannel);
    try {
      await client.start();
    } catch (error) {
      if (programMissing(error)) {
        vscode.window.showErrorMessage(NOT_FOUND, 'Open Settings').then((choice) => {
          if (choice) vscode.commands.executeCommand('workbench.action.openSettings', 'qbtool.path');
        });
      }
    }
  });
  return queue;
}

function activate(context) {
  let languageclient;
  try {
    languageclient = require('vscode-languageclient/node');
  } catch (e) {
    // The bare extension folder (without its node_modules) still highlights.
    return undefined;
  }
  const outputChannel = vscode.window.createOutputChannel('qbtool');
  const again = () => restart(languageclient, outputChannel);
  context.subscriptions.push(
    outputChannel,
    vscode.commands.registerCommand('qbtool.restartServer', again),
    vscode.workspace.onDidChangeConfiguration((e) => {
      if (e.affectsConfiguration('qbtool') || e.affectsConfiguration('files.encoding', { languageId: 'qbs' })) again();
    }),
    // Once trusted, the workspace's own qbtool.path counts.
    vscode.workspace.onDidGrantWorkspaceTrust(again),
    { dispose: () => stopClient() },
  );
  return again();
}

function deactivate() {
  queue = queue.then(stopClient);
  return queue;
}

module.exports = { activate, deactivate };
