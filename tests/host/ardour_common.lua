-- What the Ardour sides of the real-host tests share (ardour_session.lua for
-- VST 2, ardour_lv2_session.lua, ardour_vst3_session.lua), loaded with
--   local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
--   local host = dofile(here .. "ardour_common.lua")
-- Every step runs in its own ardourN-lua process (Ardour 7 or 8) with the
-- Dummy backend. Lines starting with "HOST" report what Ardour saw; "FAIL"
-- marks a failure. Every line is flushed as it is printed, so that the log
-- holds it whatever happens to the process later.

local host = { failures = 0 }

-- ardour-lua prints through std::cout, which shares the C library's stdout:
-- flushing Lua's io.stdout writes the line out.
local function report(line)
  print(line)
  io.stdout:flush()
end
host.report = report

-- Parameter numbers: Ardour numbers the controls of all three formats in
-- the plug-in's parameter order.
host.power_index = 10
-- The read-outs: written by the plug-in itself, never set or compared.
host.read_outs = { inlevel = true, outlevel = true, gainred = true }

function host.fail(msg)
  report("FAIL " .. msg)
  host.failures = host.failures + 1
end

-- The entries of a "VLST" state as vellumcrest-render --save-state writes
-- it, in parameter order: index, id, and value = to_host(id, plain,
-- normalised), the value Ardour exchanges for it.
function host.read_state(path, to_host)
  local f = assert(io.open(path, "rb"), "cannot open " .. path)
  local data = f:read("a")
  f:close()
  local magic, version, count, pos = string.unpack("<c4I4I4", data)
  assert(magic == "VLST" and version >= 2, path .. " is not a version 2 VLST state")
  local entries = {}
  for i = 1, count do
    local n = string.byte(data, pos)
    local id = string.sub(data, pos + 1, pos + n)
    local plain, normalised
    plain, normalised, pos = string.unpack("<ff", data, pos + 1 + n)
    entries[i] = { index = i - 1, id = id, value = to_host(id, plain, normalised) }
  end
  return entries
end

-- The session DIR/NAME loaded; its track "Bus".
function host.open_session(dir, name)
  AudioEngine:set_backend("None (Dummy)", "", "")
  assert(load_session(dir, name), "cannot load the session")
  return Session:route_by_name("Bus"):to_track()
end

function host.save_session()
  Session:save_state("", false, false, false, false, false)
end


function host.find_plugin(track)
  local i = 0
  while true do
    local proc = track:nth_plugin(i)
    if proc:isnil() then return nil end
    if proc:display_name() == "Vellumcrest" then return proc end
    i = i + 1
  end
end

function host.apply_state(proc, entries)
  for _, e in ipairs(entries) do
    if not host.read_outs[e.id] then
      if not ARDOUR.LuaAPI.set_processor_param(proc, e.index, e.value) then
        host.fail("Ardour refused parameter " .. e.id)
      end
    end
  end
end

-- The plug-in `proc` (new_plugin's answer) set from `state`, then inserted
-- first on `track`: the insert activates the plug-in, which starts from these
-- values without gliding to them. False, with the failure `missing`, when
-- Ardour had no such plug-in.
function host.insert_plugin(track, proc, state, missing)
  if proc:isnil() then
    host.fail(missing)
    return false
  end
  host.apply_state(proc, state)
  assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "cannot add the plug-in")
  return true
end

-- Every parameter but the read-outs within `tolerance` of its entry.
function host.check_state(proc, entries, when, tolerance)
  local plugin = proc:to_insert():plugin(0)
  local checked = 0
  for _, e in ipairs(entries) do
    if not host.read_outs[e.id] then
      local v = ARDOUR.LuaAPI.get_processor_param(proc, e.index, true)
      if math.abs(v - e.value) > tolerance then
        host.fail(string.format("%s: parameter %s (%s) is %.6f, expected %.6f", when, e.id,
          plugin:parameter_label(e.index), v, e.value))
      else
        checked = checked + 1
      end
    end
  end
  report(string.format("HOST %s: %d parameters hold their values", when, checked))
end

-- Exports the session into `folder` as 32-bit float WAV (the preset in
-- tests/host/export), without a micro-fade when the transport starts, so
-- that the export begins with the take's first frame at full level, as the
-- renderer does.
function host.export(folder)
  Session:cfg():set_use_transport_fades(false)
  local export = Session:simple_export()
  export:set_name("host")
  export:set_folder(folder)
  if not export:set_preset("6b8a9c31-7a52-4d8e-9f0e-2f3c8e1d5a70") then
    host.fail("Ardour does not know the float WAV export preset")
  elseif not export:run_export() then
    host.fail("the export failed")
  else
    report("HOST exported " .. folder)
  end
end

-- Ardour's bypass of a plug-in with its own enable switch: the plug-in keeps
-- running and the power parameter goes to `bypassed` while Ardour bypasses
-- it, to `active` after. `what` names the parameter in the report.
function host.check_bypass(proc, what, bypassed, active)
  local insert = proc:to_insert()
  insert:enable(false)
  local while_bypassed = ARDOUR.LuaAPI.get_processor_param(proc, host.power_index, true)
  local running = proc:active()
  insert:enable(true)
  local after = ARDOUR.LuaAPI.get_processor_param(proc, host.power_index, true)
  report(string.format("HOST bypass: %s %.0f while bypassed (plug-in %s), %.0f after", what,
    while_bypassed, running and "still running" or "deactivated", after))
  if while_bypassed ~= bypassed or after ~= active or not running then
    host.fail("Ardour's bypass does not go through the " .. what)
  end
end

-- The reload step: the saved session opened in a new process, every
-- parameter checked against `saved_state`.
function host.reload(dir, name, saved_state, tolerance)
  local proc = host.find_plugin(host.open_session(dir, name))
  if not proc then
    host.fail("the reloaded session has no Vellumcrest on track Bus")
  else
    host.check_state(proc, saved_state, "after reload", tolerance)
  end
end

-- The names of this process's threads (Linux: /proc/PID/task/*/comm).
local function thread_names()
  local stat = assert(io.open("/proc/self/stat", "r"))
  local pid = stat:read("n")
  stat:close()
  local list = assert(io.popen("cat /proc/" .. pid .. "/task/*/comm 2>/dev/null", "r"))
  local names = {}
  for name in list:lines() do names[#names + 1] = name end
  list:close()
  return names
end

-- Ardour's one-shot background workers, by thread name. When the script
-- ends, ardour-lua cancels every thread still running; a worker cancelled in
-- the middle of its work aborts the process ("FATAL: exception not
-- rethrown"). ARDOUR::init starts the MIDNAMLoader, which reads several
-- hundred MIDI name files: a few seconds on a loaded machine, longer than a
-- short step.
host.background_workers = { MIDNAMLoader = true }

-- Waits until none of the background workers runs, polling for at most
-- `limit` seconds; true when none is left.
function host.wait_for_background_workers(limit)
  local waited = 0
  while true do
    local running = {}
    for _, name in ipairs(thread_names()) do
      if host.background_workers[name] then running[#running + 1] = name end
    end
    if #running == 0 then
      if waited > 0 then
        report(string.format("waited %.1f s for Ardour's background workers", waited))
      end
      return true
    end
    if waited >= limit then
      report("HOST still running after " .. limit .. " s: " .. table.concat(running, ", "))
      return false
    end
    sleep(0.1)
    waited = waited + 0.1
  end
end

-- Runs the step arg[1] names, steps[name], with the arguments after it. A
-- step opens or creates a session; once it has returned, and with it every
-- reference it held to the session's objects, the session is closed, and
-- Ardour's background workers are waited for. The last line, which the
-- shell side looks for, says whether the step was done; after it only
-- ardour-lua's own teardown runs.
function host.main(script, steps)
  local mode = arg[1]
  local step = steps[mode]
  if step then
    step(table.unpack(arg, 2))
    collectgarbage()
    close_session()
  else
    local names = {}
    for name in pairs(steps) do names[#names + 1] = name end
    table.sort(names)
    host.fail("usage: ardourN-lua " .. script .. " " .. table.concat(names, "|") .. " ...")
  end
  host.wait_for_background_workers(60)
  report("threads at exit: " .. table.concat(thread_names(), ", "))
  report(host.failures == 0 and "HOST step " .. tostring(mode) .. " done" or "FAIL step " .. tostring(mode))
end

return host
