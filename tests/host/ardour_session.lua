-- Ardour side of the real-host test, run by ardour7-lua in a headless session
-- with the Dummy backend. One step per process:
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
-- Lines starting with "HOST" report what Ardour saw; "FAIL" marks a failure.

local mode = arg[1]
local failures = 0

local function fail(msg)
  print("FAIL " .. msg)
  failures = failures + 1
end

-- The normalised value of every entry of a "VLST" chunk, in parameter order.
local function read_state(path)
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
    entries[i] = { index = i - 1, id = id, plain = plain, value = normalised }
  end
  return entries
end

-- The read-outs are written by the plug-in itself while it runs.
local read_outs = { inlevel = true, outlevel = true, gainred = true }

local function find_plugin(track)
  local i = 0
  while true do
    local proc = track:nth_plugin(i)
    if proc:isnil() then return nil end
    if proc:display_name() == "Vellumcrest" then return proc end
    i = i + 1
  end
end

local function apply_state(proc, entries)
  for _, e in ipairs(entries) do
    if not read_outs[e.id] then
      if not ARDOUR.LuaAPI.set_processor_param(proc, e.index, e.value) then
        fail("Ardour refused parameter " .. e.id)
      end
    end
  end
end

local function check_state(proc, entries, when)
  local plugin = proc:to_insert():plugin(0)
  local checked = 0
  for _, e in ipairs(entries) do
    if not read_outs[e.id] then
      local v = ARDOUR.LuaAPI.get_processor_param(proc, e.index, true)
      local name = plugin:parameter_label(e.index)
      if math.abs(v - e.value) > 1e-6 then
        fail(string.format("%s: parameter %s (%s) is %.6f, expected %.6f", when, e.id, name, v, e.value))
      else
        checked = checked + 1
      end
    end
  end
  print(string.format("HOST %s: %d parameters hold their values", when, checked))
end

if mode == "record" then
  local dir, name, seconds = arg[2], arg[3], tonumber(arg[4])
  local backend = AudioEngine:set_backend("None (Dummy)", "", "")
  backend:set_device_name("Silence")
  assert(create_session(dir, name, 48000), "cannot create the session")
  local tracks = Session:new_audio_track(2, 2, nil, 1, "Bus", ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true)
  local track = tracks:front()
  track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  Session:maybe_enable_record(false)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  sleep(seconds)
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  sleep(1)
  track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
  Session:disable_record(false, false)
  for r in track:playlist():region_list():iter() do
    -- The take plays exactly as recorded: no region fades.
    local ar = r:to_audioregion()
    ar:set_fade_in_active(false)
    ar:set_fade_out_active(false)
    print(string.format("HOST recorded a take of %d frames at %d on track %s",
      r:length():samples(), r:position():samples(), track:name()))
    for i = 0, 1 do
      local s = r:source(i)
      if not s:isnil() then print("SOURCE " .. s:to_filesource():path()) end
    end
  end
  Session:save_state("", false, false, false, false, false)
  track = nil
  tracks = nil
  collectgarbage()
  close_session()

elseif mode == "process" then
  local dir, name, unique_id = arg[2], arg[3], arg[4]
  local audio_state, saved_state, export_dir = read_state(arg[5]), read_state(arg[6]), arg[7]
  AudioEngine:set_backend("None (Dummy)", "", "")
  assert(load_session(dir, name), "cannot load the session")
  local track = Session:route_by_name("Bus"):to_track()
  local proc = ARDOUR.LuaAPI.new_plugin(Session, unique_id, ARDOUR.PluginType.LXVST, "")
  if proc:isnil() then
    fail("Ardour has no LXVST plug-in with unique ID " .. unique_id)
  else
    -- Configured first, then inserted: the insert activates (resumes) the
    -- plug-in, which starts from these values without gliding to them.
    apply_state(proc, audio_state)
    assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "cannot add the plug-in")
    local plugin = proc:to_insert():plugin(0)
    print(string.format("HOST loaded %s on track %s (%d inputs, %d outputs): %d parameters, latency %d",
      proc:display_name(), track:name(), track:n_inputs():n_audio(), track:n_outputs():n_audio(),
      plugin:parameter_count(), proc:signal_latency()))
    check_state(proc, audio_state, "before export")

    -- No micro-fade when the transport starts: the export begins with the
    -- take's first frame at full level, as the renderer does.
    Session:cfg():set_use_transport_fades(false)
    local export = Session:simple_export()
    export:set_name("host")
    export:set_folder(export_dir)
    if not export:set_preset("6b8a9c31-7a52-4d8e-9f0e-2f3c8e1d5a70") then
      fail("Ardour does not know the float WAV export preset")
    elseif not export:run_export() then
      fail("the export failed")
    else
      print("HOST exported " .. export_dir)
    end
    export = nil

    apply_state(proc, saved_state)
    check_state(proc, saved_state, "before saving")
    plugin = nil
  end
  Session:save_state("", false, false, false, false, false)
  proc = nil
  track = nil
  collectgarbage()
  close_session()

elseif mode == "reload" then
  local dir, name, saved_state = arg[2], arg[3], read_state(arg[4])
  AudioEngine:set_backend("None (Dummy)", "", "")
  assert(load_session(dir, name), "cannot load the session")
  local track = Session:route_by_name("Bus"):to_track()
  local proc = find_plugin(track)
  if not proc then
    fail("the reloaded session has no Vellumcrest on track Bus")
  else
    check_state(proc, saved_state, "after reload")
  end
  proc = nil
  track = nil
  collectgarbage()
  close_session()

else
  print("usage: ardour7-lua ardour_session.lua record|process|reload ...")
  failures = 1
end

print(failures == 0 and "HOST step " .. tostring(mode) .. " done" or "FAIL step " .. tostring(mode))
