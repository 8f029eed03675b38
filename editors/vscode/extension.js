// Starts `qbtool --lsp` for script texts: the compiler's own errors as
// diagnostics, hover, go to definition, completion of names and quick fixes.
'use strict';

const vscode = require('vscode');

let client;

function activate(context) {
  let languageclient;
  try {
    languageclient = require('vscode-languageclient/node');
  } catch (e) {
    // The bare extension folder (without its node_modules) still highlights.
    return;
  }
  const settings = vscode.workspace.getConfiguration('qbtool');
  const server = { command: settings.get('path', 'qbtool'), args: ['--lsp'] };
  client = new languageclient.LanguageClient(
    'qbtool',
    'qbtool',
    { run: server, debug: server },
    {
      documentSelector: [{ language: 'qbs' }],
      initializationOptions: { thug1: settings.get('thug1', false) },
    },
  );
  context.subscriptions.push({ dispose: () => client && client.stop() });
  return client.start();
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
