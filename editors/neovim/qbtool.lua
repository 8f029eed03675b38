-- qbtool's language server for script text (*.qbs) and name tables (*.qbi) in
-- Neovim 0.7 or newer: put this into your init.lua, or `:luafile` it. Set
-- vim.g.qbtool_path first when qbtool is not on the PATH. Includes are looked
-- up from the folder Neovim was started in, as `qbtool -c` does from its own.
-- A QB file (*.qb) opens as its decompiled text and is compiled back on :w.
vim.api.nvim_create_autocmd({ 'BufNewFile', 'BufRead' }, { pattern = { '*.qbs', '*.qbi' }, command = 'set filetype=qbs' })

-- The colours come from the Vim syntax file (editors/vim/syntax/qbs.vim): found
-- on the 'runtimepath' when it is installed there, else beside this file as
-- the source tree and the Windows zip hold it, or where `make install` puts it.
local here = debug.getinfo(1, 'S').source:match('^@(.*)[/\\][^/\\]*$')
if here and #vim.api.nvim_get_runtime_file('syntax/qbs.vim', false) == 0 then
  for _, dir in ipairs({ here .. '/../vim', here .. '/../../../vim/vimfiles' }) do
    if vim.fn.filereadable(dir .. '/syntax/qbs.vim') == 1 then
      vim.opt.runtimepath:append(vim.fn.fnamemodify(dir, ':p'))
      break
    end
  end
end

-- Script texts are read as UTF-8 when their bytes are valid UTF-8, else as
-- Latin-1 (the game's own texts), and written back as they were read. The
-- server is told so: it counts string lengths in the file's bytes.
local encodings = 'utf-8,latin1'
local user_encodings
vim.api.nvim_create_autocmd('BufReadPre', {
  pattern = { '*.qbs', '*.qbi' },
  callback = function()
    user_encodings = user_encodings or vim.o.fileencodings
    vim.o.fileencodings = encodings
  end,
})
vim.api.nvim_create_autocmd('BufReadPost', {
  pattern = { '*.qbs', '*.qbi' },
  callback = function()
    if user_encodings then vim.o.fileencodings, user_encodings = user_encodings, nil end
  end,
})

-- The usual keys for the server's features, on each buffer it attaches to;
-- a key the user has mapped already stays theirs.
local function format()
  if vim.fn.has('nvim-0.8') == 1 then
    vim.lsp.buf.format({ async = true })
  else
    vim.lsp.buf.formatting()
  end
end

local keys = {
  { 'K', vim.lsp.buf.hover, 'hover' },
  { 'gd', vim.lsp.buf.definition, 'go to the definition' },
  { 'gr', vim.lsp.buf.references, 'references' },
  { '<leader>rn', vim.lsp.buf.rename, 'rename' },
  { '<leader>f', format, 'format' },
  { '<leader>ca', vim.lsp.buf.code_action, 'code actions' },
}

local function on_attach(_, buf)
  vim.api.nvim_buf_call(buf, function()
    for _, key in ipairs(keys) do
      if vim.fn.maparg(key[1], 'n') == '' then
        vim.keymap.set('n', key[1], key[2], { buffer = buf, silent = true, desc = 'qbtool: ' .. key[3] })
      end
    end
  end)
  if vim.bo[buf].omnifunc == '' then vim.bo[buf].omnifunc = 'v:lua.vim.lsp.omnifunc' end
end

local client_id
vim.api.nvim_create_autocmd('FileType', {
  pattern = 'qbs',
  callback = function(args)
    if vim.fn.exists('g:syntax_on') == 0 then vim.cmd('syntax enable') end
    if vim.bo[args.buf].syntax ~= 'qbs' then vim.bo[args.buf].syntax = 'qbs' end
    if not client_id or vim.lsp.client_is_stopped(client_id) then
      client_id = vim.lsp.start_client({
        name = 'qbtool',
        cmd = { vim.g.qbtool_path or 'qbtool', '--lsp' },
        root_dir = vim.fn.getcwd(),
        init_options = { encoding = encodings },
        on_attach = on_attach,
      })
    end
    if client_id then vim.lsp.buf_attach_client(args.buf, client_id) end
  end,
})

-- :make compiles the current text with `qbtool -c`; :QbtoolApply ARCHIVE
-- [FOLDER] runs `qbtool -p apply` (FOLDER defaults to the current text's
-- folder). Failures land in the quickfix list at their file and line.
-- apply and the folder forms print FILE:LINE: MESSAGE. `-c FILE` prints
-- MESSAGE - line N (or at line N, @N:, ...) and names no file but its
-- includes ("Including: 'X'" and "...done." around each), so those lines are
-- kept for the pass after :make to tell which file a line is in.
local errorformat = table.concat({
  '%f:%l: %m',
  '%m - line %l',
  '%m at line %l',
  '%m in line %l',
  '%m Line %l',
  '*** error @%l: %m',
  "%+G%.%#Including: '%.%#'",
  '%+G%.%#done.',
  "%+G%.%#Couldn't open file %.%#",
  '%-G%.%#',
}, ',')

-- Quoted for the shell, with what :make would expand (%, #, !) escaped too.
local function quoted(word)
  return vim.fn.shellescape(word, true)
end

local function program()
  return quoted(vim.g.qbtool_path or 'qbtool')
end

vim.api.nvim_create_autocmd('FileType', {
  pattern = 'qbs',
  callback = function(args)
    -- A QB file's buffer is compiled by :w (below), not by :make.
    if vim.api.nvim_buf_get_name(args.buf):match('%.[qQ][bB]$') then return end
    vim.bo[args.buf].makeprg = program() .. ' -c %:S'
    vim.bo[args.buf].errorformat = errorformat
  end,
})

-- An include is looked up as -c does: in the working folder (when
-- `from_working_folder`; an absolute name anyway), then beside the file that
-- includes it, then its last path piece beside that file.
local function find_include(name, includer, from_working_folder)
  local absolute = name:match('^[/\\]') or name:match('^%a:[/\\]')
  if (from_working_folder or absolute) and vim.fn.filereadable(name) == 1 then return vim.fn.fnamemodify(name, ':p') end
  if absolute then return name end
  local folder = vim.fn.fnamemodify(includer, ':h') .. '/'
  for _, beside in ipairs({ folder .. name, folder .. name:match('[^/\\]*$') }) do
    if vim.fn.filereadable(beside) == 1 then return beside end
  end
  return name
end

-- A compile's list items at their files: "Including: 'X'" and "done." around
-- an included text's lines say which file a line is in. The text compiled,
-- `path`, is shown in the buffer `buf`.
local function placed(items, buf, path, from_working_folder)
  local files = { path }
  local found = {}
  for _, item in ipairs(items) do
    local include = item.lnum == 0 and item.text:match("Including: '(.*)'$")
    if include then
      table.insert(files, find_include(include, files[#files], from_working_folder))
    elseif item.lnum == 0 and item.text:match('done%.$') then
      if #files > 1 then table.remove(files) end
    else
      if item.lnum > 0 and item.bufnr == 0 then
        item.bufnr = #files == 1 and buf or vim.fn.bufadd(files[#files])
        item.text = item.text:gsub('^%.+', '')
      end
      table.insert(found, item)
    end
  end
  return found
end

vim.api.nvim_create_autocmd('QuickFixCmdPost', {
  pattern = 'make',
  callback = function()
    local made_from = vim.api.nvim_get_current_buf()
    if vim.bo[made_from].filetype ~= 'qbs' then return end
    vim.fn.setqflist(placed(vim.fn.getqflist(), made_from, vim.api.nvim_buf_get_name(made_from), true), 'r')
  end,
})
vim.api.nvim_create_user_command('QbtoolApply', function(opts)
  local archive = opts.fargs[1]
  local folder = opts.fargs[2] or vim.fn.expand('%:h')
  if folder == '' then folder = '.' end
  local buf = vim.api.nvim_get_current_buf()
  local saved_prg, saved_efm = vim.bo[buf].makeprg, vim.bo[buf].errorformat
  vim.bo[buf].makeprg = program() .. ' -p apply ' .. quoted(archive) .. ' ' .. quoted(folder)
  vim.bo[buf].errorformat = errorformat
  local ok, err = pcall(vim.cmd, 'make' .. (opts.bang and '!' or ''))
  vim.bo[buf].makeprg, vim.bo[buf].errorformat = saved_prg, saved_efm
  if not ok then error(err) end
end, { nargs = '+', bang = true, complete = 'file' })

-- A QB file (*.qb) opens as the text `qbtool -d` prints and is written back
-- as the bytes `qbtool -c` makes of the buffer. The text keeps the game's
-- string bytes, so the buffer is read and written as Latin-1.
--
-- Reading runs -d in the file's folder, so the text includes the table file
-- by its bare name beside the QB file. -d writes that table only where none is
-- (or an equal one): a table file with the user's own lines is kept as it was,
-- and the text's header says so.
--
-- Writing compiles the buffer from a text beside the QB file (includes are
-- found beside it) in an empty folder of its own (where a failed compile
-- leaves its temp.dump), and renames the new file over the old one only when
-- the compile succeeded; a failure leaves the old file as it was, and its
-- message goes into the window's location list and the error line.

-- Runs qbtool with the arguments in `folder` and waits for it: its status and
-- what it printed (the lines, and whether the last one ended).
local function run(args, folder)
  local out = {}
  local cmd = { vim.g.qbtool_path or 'qbtool' }
  vim.list_extend(cmd, args)
  local ok, job = pcall(vim.fn.jobstart, cmd, {
    cwd = folder,
    stdout_buffered = true,
    on_stdout = function(_, data) out = data end,
  })
  if not ok or job <= 0 then return nil, { "Couldn't run " .. cmd[1] } end
  local status = vim.fn.jobwait({ job })[1]
  if out[#out] == '' then table.remove(out) end
  return status, out
end

local function complain(message)
  vim.v.errmsg = message
  vim.api.nvim_err_writeln(message)
end

-- The lines of a QB file as text, in UTF-8 as the buffer holds them (none
-- for a file that is not there yet), and when -d failed, the message.
local function decompiled(path)
  if vim.fn.filereadable(path) == 0 then return {} end
  local status, lines = run({ '-d', vim.fn.fnamemodify(path, ':t') }, vim.fn.fnamemodify(path, ':h'))
  for k, line in ipairs(lines) do lines[k] = vim.fn.iconv(line, 'latin1', 'utf-8') end
  if status == 0 then return lines end
  -- A message alone, or the text up to where -d stopped.
  return lines, ("qbtool -d '%s' failed: %s"):format(vim.fn.fnamemodify(path, ':~:.'),
    #lines == 1 and lines[1] or 'the text shows where (read-only)')
end

local function set_lines(buf, first, last, lines)
  -- Loading is not a change to undo.
  local levels = vim.bo[buf].undolevels
  vim.bo[buf].undolevels = -1
  vim.api.nvim_buf_set_lines(buf, first, last, false, lines)
  vim.bo[buf].undolevels = levels
end

-- The error is shown last: inside a :try (or a pcall'd command) it ends the
-- autocommand.
vim.api.nvim_create_autocmd('BufReadCmd', {
  pattern = '*.qb',
  callback = function(args)
    local lines, failed = decompiled(vim.fn.fnamemodify(args.file, ':p'))
    set_lines(args.buf, 0, -1, lines)
    -- What a failed -d printed is no text to write over the file.
    vim.bo[args.buf].readonly = failed ~= nil
    vim.bo[args.buf].fileencoding = 'latin1'
    vim.bo[args.buf].fileformat = 'unix'
    vim.bo[args.buf].modified = false
    vim.bo[args.buf].filetype = 'qbs'
    if failed then complain(failed) end
  end,
})

vim.api.nvim_create_autocmd('FileReadCmd', {
  pattern = '*.qb',
  callback = function(args)
    local path = vim.fn.fnamemodify(args.file, ':p')
    if vim.fn.filereadable(path) == 0 then return complain(("Can't open file %s"):format(args.file)) end
    local lines, failed = decompiled(path)
    -- :read puts the lines below line '[ - 1.
    local below = vim.fn.line("'[") - 1
    vim.api.nvim_buf_set_lines(args.buf, below, below, false, lines)
    if failed then complain(failed) end
  end,
})

-- The lines as Latin-1 bytes, or the number of the first line with a
-- character Latin-1 does not have.
local function latin1(lines)
  local bytes = {}
  for k, line in ipairs(lines) do
    bytes[k] = vim.fn.iconv(line, 'utf-8', 'latin1')
    if vim.fn.iconv(bytes[k], 'latin1', 'utf-8') ~= line then return nil, k end
  end
  return bytes
end

-- Puts the compiled file in place of `real` with one rename from beside it
-- (copied there first when it was compiled in another folder).
local function put_in_place(compiled, real)
  local staged = compiled
  if vim.fn.fnamemodify(compiled, ':h') ~= vim.fn.fnamemodify(real, ':h') then
    staged = ('%s/.%s.%d.qb'):format(vim.fn.fnamemodify(real, ':h'), vim.fn.fnamemodify(real, ':t'), vim.fn.getpid())
    local copied, why = vim.loop.fs_copyfile(compiled, staged)
    if not copied then return nil, why end
  end
  if vim.fn.filereadable(real) == 1 then vim.fn.setfperm(staged, vim.fn.getfperm(real)) end
  local renamed, why = vim.loop.fs_rename(staged, real)
  if not renamed then vim.fn.delete(staged) end
  return renamed, why
end

-- Compiles `lines` of the buffer `buf` to the QB file `target`: true when it
-- was written.
local function compile_to(buf, lines, target)
  -- The text is compiled beside the name it was opened by, where -d put its
  -- table; a QB file reached through a link stays a link: the file it points
  -- to gets the new bytes, as qbtool writes its own files.
  local path = vim.fn.fnamemodify(target, ':p')
  local shown = vim.fn.fnamemodify(target, ':~:.')
  local win = vim.fn.bufwinid(buf)
  local title = 'qbtool -c ' .. shown
  local bytes, bad_line = latin1(lines)
  if not bytes then
    complain(("'%s' is left as it was: line %d has a character that Latin-1 does not have"):format(shown, bad_line))
    return false
  end
  local folder, name = vim.fn.fnamemodify(path, ':h'), vim.fn.fnamemodify(path, ':t')
  local text
  for n = 1, 1000 do
    text = ('%s/.%s.%d-%d.qbs'):format(folder, name, vim.fn.getpid(), n)
    if vim.fn.filereadable(text) == 0 and vim.fn.filereadable(text .. '.qb') == 0 then break end
  end
  local compiled = text .. '.qb'
  local working = vim.fn.tempname()
  vim.fn.mkdir(working, 'p')
  local status, out
  if vim.fn.writefile(bytes, text) ~= 0 then
    status, out = nil, { "Couldn't create file '" .. text .. "'!" }
  else
    status, out = run({ '-c', text }, working)
  end
  local renamed, why = false, nil
  if status == 0 then renamed, why = put_in_place(compiled, vim.fn.resolve(path)) end
  vim.fn.delete(text)
  vim.fn.delete(compiled)
  vim.fn.delete(working, 'rf')

  if renamed then
    if win ~= -1 and vim.fn.getloclist(win, { title = 0 }).title == title then
      vim.fn.setloclist(win, {}, 'r', { items = {} })
    end
    vim.api.nvim_echo({ { ('"%s" compiled, %d bytes written'):format(shown, vim.fn.getfsize(path)) } }, false, {})
    return true
  end
  if status == 0 then out = { ("Couldn't replace '%s': %s"):format(path, why) } end
  -- The compile's message; where it names a line, in the location list.
  local errorlines = {}
  for _, line in ipairs(out) do
    if not (line:match("Including: '.*'$") or line:match('done%.$')) then table.insert(errorlines, line) end
  end
  if #errorlines == 0 then errorlines = { 'qbtool -c stopped with status ' .. tostring(status) } end
  if win ~= -1 then
    local items = vim.fn.getqflist({ lines = out, efm = errorformat }).items
    vim.fn.setloclist(win, {}, 'r', { title = title, items = placed(items, buf, path, false) })
  end
  complain(("'%s' is left as it was: %s"):format(shown, table.concat(errorlines, ' ')))
  return false
end

-- :w of the whole buffer (also to another QB file), and of some lines.
vim.api.nvim_create_autocmd('BufWriteCmd', {
  pattern = '*.qb',
  callback = function(args)
    local buf = args.buf
    local own = vim.fn.fnamemodify(args.file, ':p') == vim.fn.fnamemodify(vim.api.nvim_buf_get_name(buf), ':p')
    -- A buffer left 'modified' tells :wq that the write failed.
    if compile_to(buf, vim.api.nvim_buf_get_lines(buf, 0, -1, false), args.file)
        and (own or vim.o.cpoptions:find('+', 1, true)) then
      vim.bo[buf].modified = false
    end
  end,
})
vim.api.nvim_create_autocmd('FileWriteCmd', {
  pattern = '*.qb',
  callback = function(args)
    local first, last = vim.fn.line("'["), vim.fn.line("']")
    compile_to(args.buf, vim.api.nvim_buf_get_lines(args.buf, first - 1, last, false), args.file)
  end,
})
-- Text appended to a QB file would spoil it.
vim.api.nvim_create_autocmd('FileAppendCmd', {
  pattern = '*.qb',
  callback = function(args)
    complain(("'%s' is left as it was: text can't be appended to a QB file"):format(args.file))
  end,
})
