-- ardour7-lua ardour-create-session.lua FOLDER NAME VALUE
-- Creates a session on the 'None (Dummy)' backend with one stereo track holding the plug-in twice,
-- the LV2 found by its URI and the VST3 by its name, each bound to a simulated unit of its own:
-- the LV2 is inserted while only SIM1 is attached and the VST3 while only SIM2 is, so that each
-- binds by itself to the one unit it sees (KX7_SIM_TOOL and KX7_SIM_DIR name the units' daemon).
-- Sets the VST3's first parameter to VALUE (normalised, as Ardour shows VST3 parameters), lets
-- the engine run so that the plug-in gets the change, saves and closes.
local folder, name, value = arg[1], arg[2], tonumber (arg[3])
local uri = "https://tolvermar.audio/plugins/quorlan-kx7-control"
local sim = "'" .. os.getenv ("KX7_SIM_TOOL") .. "'"

-- Runs a kx7-sim command; fails the script if it fails.
local function unit (command)
    assert (os.execute (sim .. " " .. command .. " >/dev/null"), "kx7-sim " .. command .. " failed")
end

-- Waits up to ten seconds for a plug-in to open the unit.
local function opened (serial)
    assert (os.execute ("for i in $(seq 100); do " .. sim .. " state " .. serial .. " | grep -q '^handles [1-9]' && exit 0; sleep 0.1; done; exit 1"),
            "no plug-in opened " .. serial)
end

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no dummy backend")
local session = create_session (folder, name, 48000)
assert (session, "the session was not created")

local tracks = session:new_audio_track (2, 2, nil, 1, "KX7", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front ()

local lv2 = ARDOUR.LuaAPI.new_plugin (session, uri, ARDOUR.PluginType.LV2, "")
assert (not lv2:isnil (), "no LV2 plug-in " .. uri)
assert (track:add_processor_by_index (lv2, 0, nil, true) == 0, "the LV2 was not inserted")
opened ("SIM1")

unit ("unplug SIM1")
unit ("plug SIM2")
local vst3 = ARDOUR.LuaAPI.new_plugin (session, "Quorlan KX7 Control", ARDOUR.PluginType.VST3, "")
assert (not vst3:isnil (), "no VST3 plug-in named Quorlan KX7 Control (was the bundle scanned?)")
assert (track:add_processor_by_index (vst3, 1, nil, true) == 0, "the VST3 was not inserted")
opened ("SIM2")
unit ("plug SIM1")

assert (ARDOUR.LuaAPI.set_processor_param (vst3, 0, value), "the VST3's first parameter was not set")
ARDOUR.LuaAPI.usleep (500000)

session:save_state ("", false, false, false, false, false)
print ("created", folder, name)
close_session ()
