-- Drives `qbtool --lsp` from Neovim's own LSP client through diagnostics,
-- hover, definition, completion and quick fixes on the fixture script.
local work = os.getenv('WORK')
local checks = dofile(os.getenv('TESTS') .. '/check.lua')
local check, finish = checks.check, checks.finish

local buf, client = checks.open(work .. '/script.qbs')
check(vim.bo[buf].filetype == 'qbs', 'the script has the file type qbs')

-- Diagnostics from the compile (the unknown name) and from the warnings.
local function diagnostics(severity)
  return vim.diagnostic.get(buf, { severity = severity })
end
vim.wait(10000, function() return #diagnostics(vim.diagnostic.severity.ERROR) > 0 end, 20)
local errors = diagnostics(vim.diagnostic.severity.ERROR)
check(#errors == 1 and errors[1].lnum == 3 and errors[1].message == "Name 'Fresh' is unknown - line 4",
  'the compile error on its line: ' .. vim.inspect(errors))
local warnings = diagnostics(vim.diagnostic.severity.WARN)
check(#warnings == 1 and warnings[1].lnum == 2, 'the %i warning: ' .. vim.inspect(warnings))

local function at(line, character)
  return { textDocument = { uri = vim.uri_from_bufnr(buf) }, position = { line = line, character = character } }
end
local function request(method, params)
  local answer, err = client.request_sync(method, params, 5000, buf)
  if answer == nil or answer.err ~= nil then check(false, method .. ' is answered: ' .. vim.inspect(err or answer.err)) end
  return answer and answer.result
end

local hover = request('textDocument/hover', at(1, 15))
check(hover and hover.contents.value:find('table: 0x3edd6b87, declared at game_table.qbi line 2', 1, true) ~= nil,
  'hover on a name: ' .. vim.inspect(hover))
hover = request('textDocument/hover', at(2, 18))
check(hover and hover.contents.value == 'integer 250 (0x000000fa)', 'hover on an integer: ' .. vim.inspect(hover))

local where = request('textDocument/definition', at(1, 15))
where = where and (where.uri and where or where[1])
check(where and vim.endswith(where.uri, '/game_table.qbi') and where.range.start.line == 1,
  'a name goes to its #addx line: ' .. vim.inspect(where))
where = request('textDocument/definition', at(4, 6))
where = where and (where.uri and where or where[1])
check(where and where.range.start.line == 5, 'a jump goes to its :POS: ' .. vim.inspect(where))

local items = request('textDocument/completion', at(3, 4))
items = items and (items.items or items) or {}
check(#items == 1 and items[1].label == 'Counter' and items[1].detail == '0x3edd6b87',
  'completion after $: ' .. vim.inspect(items))

local function apply_fix(line, title)
  return checks.apply_fix(client, buf, line, title)
end

-- The integer fix edits this buffer: the change goes to the server, the warning goes.
if apply_fix(2, 'Make the hex part 000000fa') then
  check(vim.api.nvim_buf_get_lines(buf, 2, 3, false)[1] == ':i $Counter$ = %i(250,000000fa)', 'the hex part is fixed')
  check(vim.wait(10000, function() return #diagnostics(vim.diagnostic.severity.WARN) == 0 end, 20),
    'the warning is gone')
end

-- The table file changed on disk behind the editor's back (a -d, a checkout): the
-- server finds it by itself, without an edit of the script, and back again.
local table_path = work .. '/game_table.qbi'
local table_text = io.open(table_path, 'rb'):read('*a')
checks.write(table_path, table_text .. '#addx 0xe7fe288c "Fresh"\n')
check(vim.wait(15000, function() return #diagnostics(vim.diagnostic.severity.ERROR) == 0 end, 50),
  'a name declared on disk is known: ' .. vim.inspect(diagnostics()))
checks.write(table_path, table_text)
check(vim.wait(15000, function() return #diagnostics(vim.diagnostic.severity.ERROR) == 1 end, 50),
  'and unknown again once it is gone: ' .. vim.inspect(diagnostics()))

-- The declare fix edits the table file; saved, it is what the next compile reads.
if apply_fix(3, "Declare 'Fresh' in game_table.qbi") then
  vim.cmd('silent wall')
  local table_file = io.open(work .. '/game_table.qbi'):read('*a')
  check(table_file:find('\n#addx 0xe7fe288c "Fresh"\n', 1, true) ~= nil,
    'the table file declares Fresh: ' .. table_file)
  vim.api.nvim_buf_set_lines(buf, -1, -1, false, { '#/ touched' })
  check(vim.wait(10000, function() return #diagnostics(vim.diagnostic.severity.ERROR) == 0 end, 20),
    'the unknown name is known now: ' .. vim.inspect(diagnostics()))
end

client.stop()
check(vim.wait(5000, function() return client.is_stopped() end, 20), 'the server stops on shutdown and exit')
finish()
