-- wrk script: requests as boards send them (a new rand= each time, "no-cache" request headers),
-- paced, a fixed number per thread, and a record of every reply.
--
--   wrk -t T -c C -d BOUND -s board_load.lua URL -- NAME REQUESTS_PER_THREAD PAUSE_MS OUT_DIR
--
-- URL ends inside a query string, as the board's address does. Each thread stops after its
-- requests and leaves OUT_DIR/NAME-<thread>.done; pause 0 sends as fast as replies come.
-- When wrk ends it writes OUT_DIR/NAME.replies: the count of replies, a count per status and
-- Cache-Control value, then each distinct body with its count and length.

local threads = {}

function setup(thread)
    thread:set("id", #threads)
    table.insert(threads, thread)
end

function init(args)
    name = args[1] .. "-" .. id
    limit = tonumber(args[2])
    pause = tonumber(args[3])
    outDir = args[4]
    sent = 0
    answered = 0
    kinds = {}
    bodies = {}
    finished = false
    base = wrk.path .. "&rand=" .. name .. "-"
    wrk.headers["User-Agent"] = "TC"
    wrk.headers["Cache-Control"] = "no-cache"
    wrk.headers["Pragma"] = "no-cache"
end

function request()
    sent = sent + 1
    return wrk.format("GET", base .. sent)
end

function delay()
    return pause
end

function response(status, headers, body)
    if finished then
        return
    end
    answered = answered + 1
    local kind = status .. " " .. tostring(headers["Cache-Control"])
    kinds[kind] = (kinds[kind] or 0) + 1
    bodies[body] = (bodies[body] or 0) + 1
    if answered >= limit then
        finished = true
        local f = io.open(outDir .. "/" .. name .. ".done", "w")
        f:write(answered, "\n")
        f:close()
        wrk.thread:stop()
    end
end

function done(summary, latency, requests)
    local allKinds, allBodies, total = {}, {}, 0
    for _, t in ipairs(threads) do
        total = total + t:get("answered")
        for k, n in pairs(t:get("kinds")) do
            allKinds[k] = (allKinds[k] or 0) + n
        end
        for b, n in pairs(t:get("bodies")) do
            allBodies[b] = (allBodies[b] or 0) + n
        end
    end
    -- This runs in wrk's own state: the threads' settings are read from them.
    local first = threads[1]
    local path = first:get("outDir") .. "/" .. first:get("name"):gsub("-0$", "") .. ".replies"
    local f = io.open(path, "w")
    f:write("answered ", total, "\n")
    for k, n in pairs(allKinds) do
        f:write("kind ", n, " ", k, "\n")
    end
    for b, n in pairs(allBodies) do
        f:write("body ", n, " ", #b, "\n", b, "\n")
    end
    f:close()
end
