-- Ardour side of the LV2 real-host test, run by ardourN-lua (Ardour 7 or 8)
-- in a headless session with the Dummy backend (the take is recorded by
-- ardour_session.lua).
-- One step per process:
--   process DIR NAME AUDIO_STATE SAVED_STATE EXPORT_DIR
--     puts the LV2 plug-in (by URI) on the track, sets its control ports from
--     AUDIO_STATE, exports the session, checks that Ardour's bypass goes
--     through the plug-in's lv2:enabled port, then sets the ports from
--     SAVED_STATE and saves
--   reload DIR NAME SAVED_STATE
--     opens the saved session and checks every control port against SAVED_STATE
-- States are the plug-in's chunks as vellumcrest-render --save-state writes
-- them; LV2 control ports take the plain values, a stepped parameter's step
-- number as its step's value in its label's unit (the file named by
-- VELLUMCREST_STEP_VALUES: "id value0 value1 ..." per stepped parameter, as
-- host_audio_tool step-values writes it). Ardour numbers an LV2 plug-in's
-- controls in port order, which is parameter order here, so control n is
-- parameter n. The helpers are in ardour_common.lua.

local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
local host = dofile(here .. "ardour_common.lua")
local uri = "urn:corvallin:vellumcrest"
local tolerance = 1e-4

-- Step values by parameter id.
local step_values = {}
do
  local path = assert(os.getenv("VELLUMCREST_STEP_VALUES"), "VELLUMCREST_STEP_VALUES is not set")
  for line in io.lines(path) do
    local values, id = {}, nil
    for word in line:gmatch("%S+") do
      if id == nil then id = word else values[#values + 1] = tonumber(word) end
    end
    if id then step_values[id] = values end
  end
end

-- The control port value of every entry of a "VLST" chunk.
local function read_state(path)
  return host.read_state(path, function(id, plain)
    local steps = step_values[id]
    if steps then return steps[math.floor(plain + 0.5) + 1] end
    return plain
  end)
end

local function process(dir, name, audio_path, saved_path, export_dir)
  local audio_state, saved_state = read_state(audio_path), read_state(saved_path)
  local track = host.open_session(dir, name)
  local proc = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
  if host.insert_plugin(track, proc, audio_state, "Ardour finds no LV2 plug-in " .. uri) then
    local plugin = proc:to_insert():plugin(0)
    local latency = proc:signal_latency()
    host.report(string.format("HOST loaded %s (LV2 %s) on track %s (%d inputs, %d outputs): %d ports, latency %d",
      proc:display_name(), uri, track:name(), track:n_inputs():n_audio(), track:n_outputs():n_audio(),
      plugin:parameter_count(), latency))
    if latency ~= 127 then host.fail("Ardour reports latency " .. latency .. ", expected 127") end
    host.check_state(proc, audio_state, "before export", tolerance)
    host.export(export_dir)
    -- The lv2:enabled port is the plug-in's own power switch: 0 while
    -- Ardour bypasses it.
    host.check_bypass(proc, "lv2:enabled port (power)", 0, 1)
    host.apply_state(proc, saved_state)
    host.check_state(proc, saved_state, "before saving", tolerance)
  end
  host.save_session()
end

local function reload(dir, name, saved_path)
  host.reload(dir, name, read_state(saved_path), tolerance)
end

host.main("ardour_lv2_session.lua", { process = process, reload = reload })
