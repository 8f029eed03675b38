-- Every error of a script at its place, through Neovim's own LSP client and
-- vim.diagnostic: the token ranges, several errors at once, the related place
-- of a block left open, and the "did you mean" fixes applied to the buffer.
local work = os.getenv('WORK')
local checks = dofile(os.getenv('TESTS') .. '/check.lua')
local check, finish = checks.check, checks.finish

local buf, client = checks.open(work .. '/errors.qbs')

local function errors()
  local list = vim.diagnostic.get(buf, { severity = vim.diagnostic.severity.ERROR })
  table.sort(list, function(a, b) return a.lnum < b.lnum end)
  return list
end
local function starts(text, prefix) return text:sub(1, #prefix) == prefix end

vim.wait(10000, function() return #errors() > 0 end, 20)
local list = errors()
check(#list == 3, 'three errors: ' .. vim.inspect(list))
if #list == 3 then
  local word, name, block = list[1], list[2], list[3]
  check(word.lnum == 2 and word.col == 3 and word.end_col == 6
    and starts(word.message, "Unkown how to handle 'f' at line 3")
    and word.message:find("did you mean 'if'?", 1, true) ~= nil, 'the unknown word, whole: ' .. vim.inspect(word))
  check(name.lnum == 3 and name.col == 4 and name.end_col == 10
    and starts(name.message, "Name 'Countr' is unknown - line 4"), 'the unknown name: ' .. vim.inspect(name))
  check(block.lnum == 4 and block.col == 3 and block.end_col == 5
    and starts(block.message, 'End of text inside an if block at line 7'), 'the open if at its opening: ' .. vim.inspect(block))
  -- Neovim keeps the server's diagnostic as it came, related information included.
  local lsp = block.user_data and block.user_data.lsp or {}
  local related = (lsp.relatedInformation or {})[1]
  check(related ~= nil and related.location.uri == vim.uri_from_bufnr(buf)
    and related.location.range.start.line == 6 and related.location.range.start.character == 0,
    'where the text ended, as related information: ' .. vim.inspect(lsp))
end

local function apply_fix(line, title)
  return checks.apply_fix(client, buf, line, title)
end

local function error_on(line)
  for _, d in ipairs(errors()) do
    if d.lnum == line then return true end
  end
  return false
end

if apply_fix(2, "Change 'iff' to 'if'") then
  check(vim.api.nvim_buf_get_lines(buf, 2, 3, false)[1] == ':i if $Counter$ = %i(1,00000001)', 'the word is replaced')
  check(vim.wait(10000, function() return not error_on(2) end, 20), 'its error goes: ' .. vim.inspect(errors()))
end
if apply_fix(3, "Change 'Countr' to 'Counter'") then
  check(vim.api.nvim_buf_get_lines(buf, 3, 4, false)[1] == ':i $Counter$ = %i(2,00000002)', 'the name is replaced')
  check(vim.wait(10000, function() return not error_on(3) end, 20), 'its error goes: ' .. vim.inspect(errors()))
end

client.stop()
check(vim.wait(5000, function() return client.is_stopped() end, 20), 'the server stops')
finish()
