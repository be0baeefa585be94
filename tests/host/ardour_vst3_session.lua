-- Ardour side of the VST 3 real-host test (ardourN-lua, Dummy backend), after
-- the record step of ardour_session.lua:
--   process DIR NAME UID AUDIO_STATE SAVED_STATE EXPORT_DIR
--     puts the VST 3 edition (class id UID, as Ardour's scan cached it) on
--     track "Bus", sets its parameters from AUDIO_STATE, exports, checks
--     that the read-outs are outputs and what Ardour's bypass does,
--     then sets the parameters from SAVED_STATE and saves
--   reload DIR NAME SAVED_STATE
--     opens the saved session and checks every parameter against SAVED_STATE
-- Ardour exchanges VST 3 parameters as the controller's plain values: the
-- state's plain values, except power, which is the bypass parameter
-- (1 = bypassed, so 1 - power). The helpers are in ardour_common.lua.

local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
local host = dofile(here .. "ardour_common.lua")
local tolerance = 1e-4

local function read_state(path)
  return host.read_state(path, function(id, plain)
    if id == "power" then return 1 - plain end
    return plain
  end)
end

local function process(dir, name, uid, audio_path, saved_path, export_dir)
  local audio_state, saved_state = read_state(audio_path), read_state(saved_path)
  local track = host.open_session(dir, name)
  local proc = ARDOUR.LuaAPI.new_plugin(Session, uid, ARDOUR.PluginType.VST3, "")
  if host.insert_plugin(track, proc, audio_state, "Ardour has no VST 3 plug-in with class id " .. uid) then
    local plugin = proc:to_insert():plugin(0)
    local latency = proc:signal_latency()
    local parameters, outputs = {}, {}
    for i = 0, plugin:parameter_count() - 1 do
      local label = plugin:parameter_label(i)
      if plugin:parameter_is_output(i) then table.insert(outputs, label) else table.insert(parameters, label) end
    end
    host.report(string.format("HOST loaded %s (VST 3, %s) on track %s (%d inputs, %d outputs), latency %d",
      proc:display_name(), plugin:maker(), track:name(), track:n_inputs():n_audio(),
      track:n_outputs():n_audio(), latency))
    host.report("HOST parameters: " .. table.concat(parameters, ", "))
    host.report("HOST outputs: " .. table.concat(outputs, ", "))
    if latency ~= 127 then host.fail("Ardour reports latency " .. latency .. ", expected 127") end
    if #outputs ~= 3 then host.fail(#outputs .. " read-outs are outputs, expected 3") end
    host.check_state(proc, audio_state, "before export", tolerance)
    host.export(export_dir)

    -- (Ardour 7.3's Lua has no binding that reads a plug-in's output
    -- controls, so the read-outs' values are checked by the integration tests.)
    -- Ardour's bypass: through the bypass parameter (power), 1 while bypassed.
    host.check_bypass(proc, "bypass parameter (power)", 1, 0)

    host.apply_state(proc, saved_state)
    host.check_state(proc, saved_state, "before saving", tolerance)
    -- One process cycle, so that the component holds the values Ardour saves.
    Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
    sleep(0.3)
    Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
    sleep(0.3)
  end
  host.save_session()
end

local function reload(dir, name, saved_path)
  host.reload(dir, name, read_state(saved_path), tolerance)
end

host.main("ardour_vst3_session.lua", { process = process, reload = reload })
