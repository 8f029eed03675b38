-- What the Neovim test scripts share: a check that counts failures, and the
-- end that reports them and gives Neovim its exit status.
local M = { failures = 0 }

function M.check(ok, what)
  io.stderr:write((ok and 'ok: ' or 'FAIL: ') .. what .. '\n')
  if not ok then M.failures = M.failures + 1 end
end

-- Opens `path` with the set-up the README gives (it starts the server for the
-- script's file type) and waits for the server: the buffer and the client.
function M.open(path)
  vim.g.qbtool_path = os.getenv('QBTOOL')
  dofile(os.getenv('SNIPPET'))
  vim.cmd('edit ' .. path)
  local buf = vim.api.nvim_get_current_buf()
  local client
  vim.wait(10000, function()
    client = vim.lsp.get_active_clients()[1]
    return client ~= nil and client.initialized == true
  end, 20)
  M.check(client ~= nil and client.name == 'qbtool', 'the server starts')
  if not client then M.finish() end
  return buf, client
end

-- Applies the quick fix called `title` that the server offers on `line`.
function M.apply_fix(client, buf, line, title)
  local answer = client.request_sync('textDocument/codeAction', {
    textDocument = { uri = vim.uri_from_bufnr(buf) },
    range = { start = { line = line, character = 0 }, ['end'] = { line = line, character = 0 } },
    context = { diagnostics = {} },
  }, 5000, buf)
  for _, action in ipairs(answer and answer.result or {}) do
    if action.title == title then
      vim.lsp.util.apply_workspace_edit(action.edit, client.offset_encoding)
      return true
    end
  end
  M.check(false, 'no action "' .. title .. '" in ' .. vim.inspect(answer))
  return false
end

-- Writes `bytes` to `path` as they are.
function M.write(path, bytes)
  local file = io.open(path, 'wb')
  file:write(bytes)
  file:close()
end

function M.finish()
  io.stderr:write(M.failures == 0 and 'all passed\n' or (M.failures .. ' failed\n'))
  os.exit(M.failures == 0 and 0 or 1)
end

return M
