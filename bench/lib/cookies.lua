-- wrk: every request carries one of the session cookies of the file named
-- after "--" (one "name=value" a line; a file, so that the cookies stay
-- off the command line), taken in turn, so that the load spreads over
-- every session; answers that are not 2xx or 3xx are counted by wrk as
-- usual.
local cookies = {}
local next_cookie = 1
local threads = 0

function setup(thread)
  thread:set("number", threads)
  threads = threads + 1
end

function init(args)
  local file = args[1] and io.open(args[1], "r")
  if file then
    for line in file:lines() do
      if line ~= "" then
        cookies[#cookies + 1] = line
      end
    end
    file:close()
  end
  -- The threads start at different sessions.
  if #cookies > 0 then
    next_cookie = (number or 0) * 37 % #cookies + 1
  end
end

function request()
  if #cookies == 0 then
    return wrk.format("GET")
  end
  local cookie = cookies[next_cookie]
  next_cookie = next_cookie % #cookies + 1
  return wrk.format("GET", nil, { ["Cookie"] = cookie })
end
