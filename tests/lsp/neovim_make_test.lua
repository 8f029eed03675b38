-- :make and :QbtoolApply from the shipped set-up: a failing compile lands in
-- the quickfix list at its file and line, for `-c` of the current text (its
-- own error and one in an included text) and for `-p apply` of a folder.
local qbtool = os.getenv('QBTOOL')
local work = os.getenv('WORK')
local checks = dofile(os.getenv('TESTS') .. '/check.lua')
local check, finish = checks.check, checks.finish

local function write(name, lines)
  vim.fn.mkdir(vim.fn.fnamemodify(work .. '/' .. name, ':h'), 'p')
  vim.fn.writefile(lines, work .. '/' .. name)
end

-- Where each valid quickfix entry points: "FILE:LINE" with FILE relative to work.
local function places()
  local found = {}
  for _, item in ipairs(vim.fn.getqflist()) do
    if item.valid == 1 and item.lnum > 0 then
      local name = vim.fn.fnamemodify(vim.api.nvim_buf_get_name(item.bufnr), ':p')
      table.insert(found, name:sub(#work + 2) .. ':' .. item.lnum)
    end
  end
  return found
end

vim.g.qbtool_path = qbtool
dofile(os.getenv('SNIPPET'))
vim.cmd('cd ' .. vim.fn.fnameescape(work))
write('mod/table.qbi', { '#addx 0x00000001 "A"' })
write('mod/bad.qbs', { ':i function $A$', ':i $Missing$ = %i(2,00000002)' })
write('mod/uses.qbs', { '%include "table.qbi"', '%include "sub/inc.qbs"' })
write('mod/sub/inc.qbs', { ':i function $A$', ':i $Gone$ = %i(1,00000001)', ':i endfunction' })
write('ok.qbs', { '%include "mod/table.qbi"', ':i function $A$', ':i endfunction' })

local cases = {
  { text = 'mod/bad.qbs', make = 'make!', want = { 'mod/bad.qbs:1' } },
  -- The include is found beside the text, not in the working folder.
  { text = 'mod/uses.qbs', make = 'make!', want = { 'mod/sub/inc.qbs:2' } },
  { text = 'ok.qbs', make = 'make!', want = {} },
  { text = 'ok.qbs', make = 'QbtoolApply! game.pre mod', want = { 'mod/bad.qbs:1', 'mod/sub/inc.qbs:1', 'mod/sub/inc.qbs:2' } },
}
vim.fn.system({ qbtool, '-p', 'new', work .. '/game.pre' })
for _, case in ipairs(cases) do
  vim.cmd('edit ' .. vim.fn.fnameescape(work .. '/' .. case.text))
  check(vim.bo.filetype == 'qbs', case.text .. ' has the file type qbs')
  vim.cmd('silent ' .. case.make)
  local got = places()
  check(vim.deep_equal(got, case.want), case.make .. ' on ' .. case.text .. ': ' .. vim.inspect(got))
end

finish()
