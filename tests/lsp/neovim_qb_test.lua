-- A QB file opened with the shipped set-up: Neovim shows `qbtool -d`'s text
-- (Latin-1, the table file beside it kept when edited), the server attaches
-- with its keys, and :w compiles the buffer over the file, or leaves the file
-- as it was and says why.
local qbtool = os.getenv('QBTOOL')
local work = os.getenv('WORK')
local checks = dofile(os.getenv('TESTS') .. '/check.lua')
local check, finish = checks.check, checks.finish

local function read(path)
  local file = io.open(path, 'rb')
  if not file then return nil end
  local bytes = file:read('*a')
  file:close()
  return bytes
end
local write = checks.write
local function files(folder)
  local names = vim.fn.readdir(folder)
  table.sort(names)
  return table.concat(names, ' ')
end
-- What `qbtool -c` makes of a text (Latin-1 bytes), compiled beside the QB file.
local function compiled(text)
  write(work .. '/qb/expected.qbs', text)
  vim.fn.system({ qbtool, '-c', work .. '/qb/expected.qbs' })
  local bytes = read(work .. '/qb/expected.qbs.qb')
  os.remove(work .. '/qb/expected.qbs')
  os.remove(work .. '/qb/expected.qbs.qb')
  return bytes
end
local function buffer_bytes(buf)
  local lines = vim.api.nvim_buf_get_lines(buf, 0, -1, false)
  return vim.fn.iconv(table.concat(lines, '\n') .. '\n', 'utf-8', 'latin1')
end

-- A user's own map, made before the set-up is loaded, stays theirs.
vim.keymap.set('n', 'gr', '<Nop>')
vim.g.qbtool_path = qbtool
dofile(os.getenv('SNIPPET'))

-- The QB file lies in a folder of its own, below the one Neovim works in: its
-- table file is found beside it, by -d, -c and the server alike.
-- \233 is the Latin-1 byte of e acute.
vim.fn.mkdir(work .. '/qb')
local qb = work .. '/qb/mod.qb'
local table_file = qb .. '_table.qbi'
write(work .. '/qb/mod.qbs', table.concat(vim.fn.systemlist({ qbtool, '-k', 'Greet', 'Print', 'text', 'count' }), '\n')
  .. '\n:i function $Greet$\n:i $count$ = %i(1,00000001)\n:i call $Print$ arguments $text$ = %s(5,"caf\233!")\n'
  .. ':i endfunction\n:i :end\n')
vim.fn.system({ qbtool, '-c', work .. '/qb/mod.qbs' })
os.rename(work .. '/qb/mod.qbs.qb', qb)
os.remove(work .. '/qb/mod.qbs')
-- -d's text as a file beside the QB file includes the table by its bare name,
-- as the set-up's does.
vim.fn.system({ qbtool, '-o', work .. '/qb/expected.qbs', '-d', qb })
local decompiled = read(work .. '/qb/expected.qbs')
os.remove(work .. '/qb/expected.qbs')
local table_bytes = read(table_file)
check(decompiled:find('"caf\233!"', 1, true) ~= nil and decompiled:find('%include "mod.qb_table.qbi"', 1, true) ~= nil,
  'the fixture decompiles with its string and its table: ' .. decompiled)

vim.cmd('edit qb/mod.qb')
local buf = vim.api.nvim_get_current_buf()
check(buffer_bytes(buf) == decompiled, "the buffer holds -d's text: " .. vim.inspect(buffer_bytes(buf)))
check(vim.fn.search('"caf\195\169!"') > 0, 'the string reads as Latin-1')
check(vim.bo[buf].filetype == 'qbs' and vim.bo[buf].fileencoding == 'latin1' and not vim.bo[buf].modified,
  'the text is an unchanged qbs buffer read as Latin-1')
check(vim.b.current_syntax == 'qbs', 'the text has its colours: ' .. tostring(vim.b.current_syntax))
check(vim.fn.undotree().seq_last == 0, 'loading is not a change to undo')

-- The server attaches to the buffer, with the keys and completion.
local client
vim.wait(10000, function()
  client = vim.lsp.get_active_clients()[1]
  return client ~= nil and client.initialized == true and vim.lsp.buf_is_attached(buf, client.id)
end, 20)
check(client ~= nil, 'the server attaches to the QB buffer')
if not client then finish() end
check(vim.bo[buf].omnifunc == 'v:lua.vim.lsp.omnifunc', 'omnifunc is set: ' .. vim.bo[buf].omnifunc)
for _, key in ipairs({ 'K', 'gd', '<leader>rn', '<leader>f', '<leader>ca' }) do
  local map = vim.fn.maparg(key, 'n', false, true)
  check(map.buffer == 1 and map.callback ~= nil, key .. ' is mapped for the buffer: ' .. vim.inspect(map))
end
local user = vim.fn.maparg('gr', 'n', false, true)
check(user.buffer == 0 and user.rhs == '<Nop>', "the user's own gr is kept: " .. vim.inspect(user))
local line = vim.fn.search('function \\$Greet')
local hover = client.request_sync('textDocument/hover', {
  textDocument = { uri = vim.uri_from_bufnr(buf) },
  position = { line = line - 1, character = vim.fn.getline(line):find('Greet') },
}, 5000, buf)
local value = hover and hover.result and hover.result.contents.value or ''
check(value:find('declared at mod.qb_table.qbi line 1', 1, true) ~= nil,
  'the server reads the buffer with the table beside the QB file: ' .. vim.inspect(hover))
-- The string's length counts its Latin-1 bytes, as -c counts them.
local string_line = vim.fn.search('%s(5,')
local shown = vim.fn.getline(string_line)
vim.fn.setline(string_line, (shown:gsub('%%s%(5,', '%%s(9,')))
vim.wait(10000, function() return #vim.diagnostic.get(buf) > 0 end, 20)
local found = vim.diagnostic.get(buf)
check(#found == 1 and found[1].lnum == string_line - 1 and found[1].message == 'The length says 9, the text has 5 bytes',
  'the server counts the Latin-1 bytes: ' .. vim.inspect(found))
vim.fn.setline(string_line, shown)

-- An edit is written as -c compiles it; nothing else is left in the folder.
local before, around = files(work .. '/qb'), files(work)
vim.fn.setline(vim.fn.search('%i(1,'), ':i $count$ = %i(7,00000007)')
vim.cmd('write')
check(read(qb) == compiled(buffer_bytes(buf)), 'the edited text is compiled over the QB file')
check(not vim.bo[buf].modified, 'the buffer is saved')
check(files(work .. '/qb') == before and files(work) == around,
  'no temporary file is left: ' .. files(work .. '/qb') .. ' / ' .. files(work))

-- A text that does not compile, or that Latin-1 cannot hold, leaves the file
-- as it was, and the message names the line.
local written = read(qb)
local broken = {
  { line = ':i $Missing$ = %i(2,00000002)', says = "Name 'Missing' is unknown - line %d", listed = "Name 'Missing' is unknown" },
  { line = ':i bogus', says = "Unkown how to handle 'b' at line %d", listed = "Unkown how to handle 'b'" },
  { line = ':i $count$ = %i(2,00000002) #/ \226\130\172', says = 'line %d has a character that Latin-1 does not have' },
}
for _, case in ipairs(broken) do
  local at = vim.fn.search('%i(7,')
  vim.fn.setline(at, case.line)
  vim.v.errmsg = ''
  vim.fn.setloclist(0, {}, 'f')
  pcall(vim.cmd, 'write')
  local says = case.says:format(at)
  check(read(qb) == written and vim.bo[buf].modified, case.line .. ': the QB file is left as it was')
  check(vim.v.errmsg:find(says, 1, true) ~= nil, case.line .. ': the error is shown: ' .. vim.v.errmsg)
  local items = vim.fn.getloclist(0)
  if case.listed then
    check(#items == 1 and items[1].bufnr == buf and items[1].lnum == at and items[1].text == case.listed,
      case.line .. ': the location list has the line: ' .. vim.inspect(items))
  end
  check(files(work .. '/qb') == before and files(work) == around,
    case.line .. ': no temporary file or temp.dump is left: ' .. files(work .. '/qb'))
  vim.fn.setline(at, ':i $count$ = %i(7,00000007)')
end

-- Through a link the file it points to gets the bytes, and the link stays;
-- the text is compiled where it was read, beside the link.
vim.fn.mkdir(work .. '/link')
vim.loop.fs_symlink('../qb/mod.qb', work .. '/link/mod.qb')
vim.cmd('edit link/mod.qb')
vim.fn.setline(vim.fn.search('%i(7,'), ':i $count$ = %i(8,00000008)')
vim.cmd('write')
check(vim.fn.getftype(work .. '/link/mod.qb') == 'link' and read(qb) == compiled(buffer_bytes(0)),
  'a write through a link goes to the file it points to: ' .. vim.fn.getftype(work .. '/link/mod.qb'))
check(files(work .. '/link') == 'mod.qb mod.qb_table.qbi' and files(work .. '/qb') == before,
  'and leaves no temporary file: ' .. files(work .. '/link') .. ' / ' .. files(work .. '/qb'))

-- The user's own line in the table file survives opening the QB file again;
-- the text says the table was kept.
local mine = table_bytes .. '#addx 0x0d3f5c32 "my_name"\n'
write(table_file, mine)
vim.cmd('%bwipeout!')
vim.cmd('edit qb/mod.qb')
check(read(table_file) == mine, 'the edited table file is kept')
check(vim.fn.getline(3):find('^#/ Table file kept as it was') ~= nil, 'the text says so: ' .. vim.fn.getline(3))

-- A file -d cannot read shows what -d printed, and :w does not replace it.
write(work .. '/qb/bad.qb', '\1\42')
pcall(vim.cmd, 'edit qb/bad.qb')
check(vim.bo.readonly and vim.v.errmsg:find("qbtool -d 'qb/bad.qb' failed", 1, true) ~= nil,
  'a file -d cannot read opens read-only with the error: ' .. vim.v.errmsg)
pcall(vim.cmd, 'write')
check(read(work .. '/qb/bad.qb') == '\1\42', 'and is not written over')

client.stop()
check(vim.wait(5000, function() return client.is_stopped() end, 20), 'the server stops')
finish()
