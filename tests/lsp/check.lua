-- What the Neovim test scripts share: a check that counts failures, and the
-- end that reports them and gives Neovim its exit status.
local M = { failures = 0 }

function M.check(ok, what)
  io.stderr:write((ok and 'ok: ' or 'FAIL: ') .. what .. '\n')
  if not ok then M.failures = M.failures + 1 end
end

function M.finish()
  io.stderr:write(M.failures == 0 and 'all passed\n' or (M.failures .. ' failed\n'))
  os.exit(M.failures == 0 and 0 or 1)
end

return M
