-- qbtool's language server for script text (*.qbs) and name tables (*.qbi) in
-- Neovim 0.7 or newer: put this into your init.lua, or `:luafile` it. Set
-- vim.g.qbtool_path first when qbtool is not on the PATH. Includes are looked
-- up from the folder Neovim was started in, as `qbtool -c` does from its own.
vim.api.nvim_create_autocmd({ 'BufNewFile', 'BufRead' }, { pattern = { '*.qbs', '*.qbi' }, command = 'set filetype=qbs' })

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

local client_id
vim.api.nvim_create_autocmd('FileType', {
  pattern = 'qbs',
  callback = function(args)
    if not client_id or vim.lsp.client_is_stopped(client_id) then
      client_id = vim.lsp.start_client({
        name = 'qbtool',
        cmd = { vim.g.qbtool_path or 'qbtool', '--lsp' },
        root_dir = vim.fn.getcwd(),
        init_options = { encoding = encodings },
      })
    end
    if client_id then vim.lsp.buf_attach_client(args.buf, client_id) end
  end,
})

-- :make compiles the current text with `qbtool -c`; :QbtoolApply ARCHIVE
-- [FOLDER] runs `qbtool -p apply` (FOLDER defaults to the current text's
-- folder). Failures land in the quickfix list at their file and line.
-- apply and the folder forms print FILE:LINE: MESSAGE. `-c FILE` prints
-- MESSAGE - line N and names no file but its includes ("Including: 'X'" and
-- "...done." around each), so those lines are kept for the pass after :make
-- to tell which file a line is in.
local errorformat = table.concat({
  '%f:%l: %m',
  '%m - line %l',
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
    vim.bo[args.buf].makeprg = program() .. ' -c %:S'
    vim.bo[args.buf].errorformat = errorformat
  end,
})

-- An include is looked up as -c does: in the working folder, then beside
-- the file that includes it.
local function find_include(name, includer)
  if vim.fn.filereadable(name) == 1 then return vim.fn.fnamemodify(name, ':p') end
  local beside = vim.fn.fnamemodify(includer, ':h') .. '/' .. name
  return vim.fn.filereadable(beside) == 1 and beside or name
end

vim.api.nvim_create_autocmd('QuickFixCmdPost', {
  pattern = 'make',
  callback = function()
    local made_from = vim.api.nvim_get_current_buf()
    if vim.bo[made_from].filetype ~= 'qbs' then return end
    local files = { vim.api.nvim_buf_get_name(made_from) }
    local items = {}
    for _, item in ipairs(vim.fn.getqflist()) do
      local include = item.lnum == 0 and item.text:match("Including: '(.*)'$")
      if include then
        table.insert(files, find_include(include, files[#files]))
      elseif item.lnum == 0 and item.text:match('done%.$') then
        if #files > 1 then table.remove(files) end
      else
        if item.lnum > 0 and item.bufnr == 0 then
          item.bufnr = vim.fn.bufadd(files[#files])
          item.text = item.text:gsub('^%.+', '')
        end
        table.insert(items, item)
      end
    end
    vim.fn.setqflist(items, 'r')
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
