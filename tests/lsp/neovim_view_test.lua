-- What the editor shows beside the text, from Neovim 0.7's client: symbols,
-- the definition of an include and completion through its own requests, and
-- the requests it has no support for (semantic tokens, inlay hints, folding)
-- sent as they stand.
local work = os.getenv('WORK')
local checks = dofile(os.getenv('TESTS') .. '/check.lua')
local check, finish = checks.check, checks.finish

local buf, client = checks.open(work .. '/script.qbs')
local uri = vim.uri_from_bufnr(buf)

local function request(method, params)
  local answers = vim.lsp.buf_request_sync(buf, method, params, 5000) or {}
  local answer = answers[client.id]
  if answer == nil or answer.err ~= nil then check(false, method .. ' is answered: ' .. vim.inspect(answer)) end
  return answer and answer.result
end
local function at(line, character)
  return { textDocument = { uri = uri }, position = { line = line, character = character } }
end

local symbols = request('textDocument/documentSymbol', { textDocument = { uri = uri } }) or {}
check(#symbols == 1 and symbols[1].name == 'Counter', 'the function among document symbols: ' .. vim.inspect(symbols))

-- The table file is not open: the server reads it from the workspace folder.
local everywhere = request('workspace/symbol', { query = 'count' }) or {}
local in_table = false
for _, s in ipairs(everywhere) do
  in_table = in_table or (s.name == 'Counter' and vim.endswith(s.location.uri, '/game_table.qbi'))
end
check(in_table, 'a name of a table file on disk among workspace symbols: ' .. vim.inspect(everywhere))

local where = request('textDocument/definition', at(0, 12))
where = where and (where.uri and where or where[1])
check(where and vim.endswith(where.uri, '/game_table.qbi') and where.range.start.line == 0,
  'an include goes to its file: ' .. vim.inspect(where))

-- Completion as the omnifunc asks for it: after "%", the value forms.
vim.api.nvim_buf_set_lines(buf, 3, 4, false, { ':i $Fresh$ = %' })
local items = request('textDocument/completion', at(3, 14))
items = items and (items.items or items) or {}
local labels = {}
for _, item in ipairs(items) do labels[item.label] = item.insertText or item.label end
check(labels['vec3('] == 'vec3(0.0,0.0,0.0)' and labels['i('] ~= nil, 'the value forms after %: ' .. vim.inspect(labels))
-- What the omnifunc puts in: the plain text of the items as its own conversion makes it.
vim.api.nvim_buf_set_lines(buf, 3, 4, false, { ':i $Fresh$ = $Cou' })
local names = request('textDocument/completion', at(3, 17))
local words = vim.lsp.util.text_document_completion_list_to_complete_items(names or {}, 'Cou')
check(#words == 1 and words[1].word == 'Counter$', 'a name completes with its closing $: ' .. vim.inspect(words))
-- And typed: <C-x><C-o> at the end of the line, the menu's item taken with <C-y>.
vim.api.nvim_buf_set_lines(buf, 3, 4, false, { ':i $Fresh$ = $Cou' })
vim.api.nvim_win_set_cursor(0, { 4, 0 })
vim.o.completeopt = 'menuone,noinsert'
local offered, deadline = nil, vim.loop.now() + 5000
local function take()
  if vim.fn.pumvisible() == 1 or vim.loop.now() > deadline then
    offered = vim.fn.complete_info({ 'items' }).items
    vim.api.nvim_feedkeys(vim.api.nvim_replace_termcodes('<C-y><Esc>', true, false, true), 'n', false)
  else
    vim.defer_fn(take, 20)
  end
end
vim.defer_fn(take, 20)
-- Stays in insert mode until take() leaves it.
vim.api.nvim_feedkeys(vim.api.nvim_replace_termcodes('A<C-x><C-o>', true, false, true), 'xt!', false)
check(vim.api.nvim_buf_get_lines(buf, 3, 4, false)[1] == ':i $Fresh$ = $Counter$',
  'omnifunc in insert mode puts in the name and its $: ' .. vim.inspect({ vim.api.nvim_buf_get_lines(buf, 3, 4, false), offered }))
vim.api.nvim_buf_set_lines(buf, 3, 4, false, { ':i $Fresh$ = %i(1,00000001)' })

local tokens = request('textDocument/semanticTokens/full', { textDocument = { uri = uri } })
local legend = client.server_capabilities.semanticTokensProvider.legend.tokenTypes
-- The first token: the include line, a macro, at the start of the text.
check(tokens and #tokens.data % 5 == 0 and tokens.data[1] == 0 and tokens.data[2] == 0
  and legend[tokens.data[4] + 1] == 'macro', 'semantic tokens: ' .. vim.inspect(tokens))

local hints = request('textDocument/inlayHint', {
  textDocument = { uri = uri }, range = { start = { line = 0, character = 0 }, ['end'] = { line = 6, character = 0 } } })
local labels_on = {}
for _, h in ipairs(hints or {}) do labels_on[h.position.line] = (labels_on[h.position.line] or '') .. h.label .. ' ' end
check((labels_on[1] or ''):find('0x3edd6b87', 1, true) and (labels_on[4] or ''):find('-> line 6', 1, true),
  'inlay hints: ' .. vim.inspect(hints))

local folds = request('textDocument/foldingRange', { textDocument = { uri = uri } })
check(folds and #folds == 1 and folds[1].startLine == 1 and folds[1].endLine == 5, 'the function folds: ' .. vim.inspect(folds))

finish()
