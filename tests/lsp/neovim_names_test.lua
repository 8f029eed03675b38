-- Names and formatting through Neovim's own requests: formatting the buffer,
-- the uses of a name highlighted and listed (a script only on the disk too),
-- and a rename that rewrites the table line in a file that is not open.
local work = os.getenv('WORK')
local checks = dofile(os.getenv('TESTS') .. '/check.lua')
local check, finish = checks.check, checks.finish

local function write(name, text)
  local f = assert(io.open(work .. '/' .. name, 'wb'))
  f:write(text)
  f:close()
end
write('speed_table.qbi', '#addx 0xf0d90109 "Speed"\n')
write('speed_disk.qbs', '%include "speed_table.qbi"\n:i $[0901d9f0]$\n')
write('speed.qbs', '%include "speed_table.qbi"\n:i $Speed$ = $"Speed"$\n:i   $Speed$ = %i(1,00000001)\n')

local buf, client = checks.open(work .. '/speed.qbs')
local function lines() return vim.api.nvim_buf_get_lines(buf, 0, -1, false) end
vim.wait(10000, function() return vim.diagnostic.get(buf) ~= nil end, 20)

-- The shipped key, as a user presses it.
local function press(keys)
  vim.api.nvim_feedkeys(vim.api.nvim_replace_termcodes(keys, true, false, true), 'x', false)
end
press('<leader>f')
check(vim.wait(10000, function() return lines()[3] == ':i $Speed$ = %i(1,00000001)' end, 20),
  'formatting takes out the blanks: ' .. vim.inspect(lines()))
-- Neovim 0.8 and later name it format({ async = true }): only 0.7 can be had
-- here, so the key is pressed with 0.8's answer and call stood in.
local has, asked = vim.fn.has, nil
vim.fn.has = function(feature) return feature == 'nvim-0.8' and 1 or has(feature) end
vim.lsp.buf.format = function(options) asked = options end
press('<leader>f')
vim.fn.has, vim.lsp.buf.format = has, nil
check(asked ~= nil and asked.async == true, 'on 0.8 the key calls format({ async = true }): ' .. vim.inspect(asked))

vim.api.nvim_win_set_cursor(0, { 2, 5 })
vim.lsp.buf.document_highlight()
local ns = vim.api.nvim_create_namespace('vim_lsp_references')
local marks
check(vim.wait(10000, function()
  marks = vim.api.nvim_buf_get_extmarks(buf, ns, 0, -1, {})
  return #marks == 3
end, 20), 'three uses highlighted: ' .. vim.inspect(marks))

vim.fn.setqflist({})
vim.lsp.buf.references({ includeDeclaration = true })
local found
check(vim.wait(10000, function()
  found = {}
  for _, item in ipairs(vim.fn.getqflist()) do
    table.insert(found, vim.fn.fnamemodify(vim.fn.bufname(item.bufnr), ':t') .. ':' .. item.lnum .. ':' .. item.col)
  end
  table.sort(found)
  return #found == 5
end, 20), 'five places in three files: ' .. vim.inspect(found))
check(vim.deep_equal(found, { 'speed.qbs:2:14', 'speed.qbs:2:4', 'speed.qbs:3:4', 'speed_disk.qbs:2:4',
  'speed_table.qbi:1:19' }), 'at their places: ' .. vim.inspect(found))
vim.cmd('cclose')

vim.api.nvim_set_current_buf(buf)
vim.api.nvim_win_set_cursor(0, { 2, 5 })
vim.lsp.buf.rename('Velocity')
check(vim.wait(10000, function() return lines()[2] == ':i $Velocity$ = $"Velocity"$' end, 20),
  'the uses renamed: ' .. vim.inspect(lines()))
local table_buf = vim.fn.bufnr(work .. '/speed_table.qbi')
check(table_buf ~= -1 and vim.api.nvim_buf_get_lines(table_buf, 0, 1, false)[1] == '#addx 0x41272956 "Velocity"',
  'the table line has the new name and its checksum')
local disk_buf = vim.fn.bufnr(work .. '/speed_disk.qbs')
check(disk_buf ~= -1 and vim.api.nvim_buf_get_lines(disk_buf, 1, 2, false)[1] == ':i $[56292741]$',
  'the bracket form has the new checksum')

client.stop()
check(vim.wait(5000, function() return client.is_stopped() end, 20), 'the server stops')
finish()
