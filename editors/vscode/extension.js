// Starts `qbtool --lsp` for script texts: the compiler's own errors as
// diagnostics, hover, go to definition, completion of names and quick fixes.
'use strict';

const vscode = require('vscode');

let client;

// VS Code's name of an encoding as the server's: UTF-8 (with or without a
// byte order mark) and Latin-1 it knows; any other it names as unknown.
function serverEncoding(name) {
  if (name === 'utf8' || name === 'utf8bom') return 'utf-8';
  if (name === 'iso88591') return 'latin1';
  return name;
}

function activate(context) {
  let languageclient;
  try {
    languageclient = require('vscode-languageclient/node');
  } catch (e) {
    // The bare extension folder (without its node_modules) still highlights.
    return;
  }
  const settings = vscode.workspace.getConfiguration('qbtool');
  // The server counts string lengths in the file's bytes: it is told how
  // script texts are opened (Latin-1 unless the user chose otherwise).
  const opened = vscode.workspace.getConfiguration('files', { languageId: 'qbs' }).get('encoding', 'utf8');
  const server = { command: settings.get('path', 'qbtool'), args: ['--lsp'] };
  client = new languageclient.LanguageClient(
    'qbtool',
    'qbtool',
    { run: server, debug: server },
    {
      documentSelector: [{ language: 'qbs' }],
      initializationOptions: { thug1: settings.get('thug1', false), encoding: serverEncoding(opened) },
    },
  );
  context.subscriptions.push({ dispose: () => client && client.stop() });
  return client.start();
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
