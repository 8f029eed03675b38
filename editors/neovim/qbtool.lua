-- qbtool's language server for script text (*.qbs) and name tables (*.qbi) in
-- Neovim 0.7 or newer: put this into your init.lua, or `:luafile` it. Set
-- vim.g.qbtool_path first when qbtool is not on the PATH. Includes are looked
-- up from the folder Neovim was started in, as `qbtool -c` does from its own.
vim.api.nvim_create_autocmd({ 'BufNewFile', 'BufRead' }, { pattern = { '*.qbs', '*.qbi' }, command = 'set filetype=qbs' })

local client_id
vim.api.nvim_create_autocmd('FileType', {
  pattern = 'qbs',
  callback = function(args)
    if not client_id or vim.lsp.client_is_stopped(client_id) then
      client_id = vim.lsp.start_client({
        name = 'qbtool',
        cmd = { vim.g.qbtool_path or 'qbtool', '--lsp' },
        root_dir = vim.fn.getcwd(),
      })
    end
    if client_id then vim.lsp.buf_attach_client(args.buf, client_id) end
  end,
})
