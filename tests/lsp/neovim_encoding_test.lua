-- A Latin-1 script text through the shipped set-up: Neovim reads it as
-- Latin-1 whatever the user's 'fileencodings', the server counts its strings
-- in the file's bytes, and the length fix writes the length those bytes have.
local work = os.getenv('WORK')
local checks = dofile(os.getenv('TESTS') .. '/check.lua')
local check, finish = checks.check, checks.finish

vim.g.qbtool_path = os.getenv('QBTOOL')
dofile(os.getenv('SNIPPET'))
vim.o.fileencodings = 'utf-8' -- a user who reads everything as UTF-8

-- \233 is the Latin-1 byte of e acute: "tete" with two of them is 4 bytes, 6 in UTF-8.
local path = work .. '/latin1.qbs'
local file = io.open(path, 'wb')
file:write(':i %s(4,"t\233t\233")\n:i %s(9,"\233t\233")\n')
file:close()
vim.cmd('edit ' .. path)
local buf = vim.api.nvim_get_current_buf()
check(vim.bo[buf].fileencoding == 'latin1', 'the text is read as Latin-1: ' .. vim.bo[buf].fileencoding)
check(vim.o.fileencodings == 'utf-8', "the user's 'fileencodings' is kept: " .. vim.o.fileencodings)

local client
vim.wait(10000, function()
  client = vim.lsp.get_active_clients()[1]
  return client ~= nil and client.initialized == true
end, 20)
check(client ~= nil, 'the server starts')
if not client then finish() end
check(client.config.init_options.encoding == 'utf-8,latin1', 'the server is told how texts are read')

vim.wait(10000, function() return #vim.diagnostic.get(buf) > 0 end, 20)
local found = vim.diagnostic.get(buf)
local second = vim.api.nvim_buf_get_lines(buf, 1, 2, false)[1]
check(#found == 1 and found[1].lnum == 1 and found[1].message == 'The length says 9, the text has 3 bytes',
  'only the wrong length is found, counted in the bytes on disk: ' .. vim.inspect(found))
check(found[1] and found[1].col == 3 and found[1].end_col == #second, 'the finding covers the string: ' .. vim.inspect(found))

local answer = client.request_sync('textDocument/codeAction', {
  textDocument = { uri = vim.uri_from_bufnr(buf) },
  range = { start = { line = 1, character = 0 }, ['end'] = { line = 1, character = 0 } },
  context = { diagnostics = {} },
}, 5000, buf)
local applied = false
for _, action in ipairs(answer and answer.result or {}) do
  if action.title == 'Make the length 3' then
    vim.lsp.util.apply_workspace_edit(action.edit, client.offset_encoding)
    applied = true
  end
end
check(applied, 'the length fix is offered: ' .. vim.inspect(answer))
vim.cmd('silent write')
local bytes = io.open(path, 'rb'):read('*a')
check(bytes == ':i %s(4,"t\233t\233")\n:i %s(3,"\233t\233")\n', 'the fixed text is written as Latin-1: ' .. vim.inspect(bytes))
check(vim.wait(10000, function() return #vim.diagnostic.get(buf) == 0 end, 20), 'nothing is found after the fix')

client.stop()
check(vim.wait(5000, function() return client.is_stopped() end, 20), 'the server stops')
finish()
