-- Ardour side of the real-host test, run by ardourN-lua (Ardour 7 or 8) in a
-- headless session with the Dummy backend. One step per process:
--   record DIR NAME SECONDS
--     new session with one stereo track "Bus"; records a take of about
--     SECONDS (its sources are overwritten with the test signal afterwards)
--   process DIR NAME UNIQUE_ID AUDIO_STATE SAVED_STATE EXPORT_DIR
--     puts the plug-in on the track, sets its parameters from AUDIO_STATE,
--     exports the session, then sets them from SAVED_STATE and saves
--   reload DIR NAME SAVED_STATE
--     opens the saved session and checks every parameter against SAVED_STATE
-- States are the plug-in's chunks as vellumcrest-render --save-state writes
-- them; parameters are set as host automation values (normalised 0..1).
-- The helpers are in ardour_common.lua.

local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
local host = dofile(here .. "ardour_common.lua")

-- Ardour exchanges a VST 2 plug-in's parameters as their normalised values.
local function read_state(path)
  return host.read_state(path, function(_, _, normalised) return normalised end)
end
local tolerance = 1e-6

-- A new session with one stereo track "Bus" and a take of about `seconds`.
local function record(dir, name, seconds)
  local backend = AudioEngine:set_backend("None (Dummy)", "", "")
  backend:set_device_name("Silence")
  assert(create_session(dir, name, 48000), "cannot create the session")
  local tracks = Session:new_audio_track(2, 2, nil, 1, "Bus", ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true)
  local track = tracks:front()
  track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  Session:maybe_enable_record(false)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  sleep(tonumber(seconds))
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  sleep(1)
  track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
  Session:disable_record(false, false)
  for r in track:playlist():region_list():iter() do
    -- The take plays exactly as recorded: no region fades.
    local ar = r:to_audioregion()
    ar:set_fade_in_active(false)
    ar:set_fade_out_active(false)
    host.report(string.format("HOST recorded a take of %d frames at %d on track %s",
      r:length():samples(), r:position():samples(), track:name()))
    for i = 0, 1 do
      local s = r:source(i)
      if not s:isnil() then host.report("SOURCE " .. s:to_filesource():path()) end
    end
  end
  host.save_session()
end

local function process(dir, name, unique_id, audio_path, saved_path, export_dir)
  local audio_state, saved_state = read_state(audio_path), read_state(saved_path)
  local track = host.open_session(dir, name)
  local proc = ARDOUR.LuaAPI.new_plugin(Session, unique_id, ARDOUR.PluginType.LXVST, "")
  local missing = "Ardour has no LXVST plug-in with unique ID " .. unique_id
  if host.insert_plugin(track, proc, audio_state, missing) then
    local plugin = proc:to_insert():plugin(0)
    host.report(string.format("HOST loaded %s on track %s (%d inputs, %d outputs): %d parameters, latency %d",
      proc:display_name(), track:name(), track:n_inputs():n_audio(), track:n_outputs():n_audio(),
      plugin:parameter_count(), proc:signal_latency()))
    host.check_state(proc, audio_state, "before export", tolerance)
    host.export(export_dir)
    host.apply_state(proc, saved_state)
    host.check_state(proc, saved_state, "before saving", tolerance)
  end
  host.save_session()
end

local function reload(dir, name, saved_path)
  host.reload(dir, name, read_state(saved_path), tolerance)
end

host.main("ardour_session.lua", { record = record, process = process, reload = reload })
