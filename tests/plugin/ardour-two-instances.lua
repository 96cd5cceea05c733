-- ardour7-lua ardour-two-instances.lua FOLDER
-- Two VST3 instances in one session, both bound by themselves to SIM1 (the one unit attached):
-- the first inserted holds the unit, the second is refused and sends nothing; once the first is
-- removed (Ardour destroys it a few seconds later), the second takes the unit over. Each step
-- is checked at the wire, in SIM1's log (KX7_SIM_TOOL and KX7_SIM_DIR name the units' daemon).
local folder = arg[1]
local sim = "'" .. os.getenv ("KX7_SIM_TOOL") .. "'"

local function unit (command)
    assert (os.execute (sim .. " " .. command .. " >/dev/null"), "kx7-sim " .. command .. " failed")
end

-- Whether SIM1's log has a message (hexadecimal bytes, spaced as the log prints them).
local function logged (bytes)
    return os.execute (sim .. " log SIM1 | grep -q ' " .. bytes .. "$'")
end

-- Runs the engine until SIM1's log has the message, for up to the given seconds.
local function waitFor (bytes, seconds, what)
    for _ = 1, seconds * 10 do
        if logged (bytes) then return end
        ARDOUR.LuaAPI.usleep (100000)
    end
    error (what .. ": no " .. bytes .. " in SIM1's log")
end

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no dummy backend")
local session = create_session (folder, "two", 48000)
assert (session, "the session was not created")
local tracks = session:new_audio_track (2, 2, nil, 1, "KX7", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front ()

local function insert (index)
    local plugin = ARDOUR.LuaAPI.new_plugin (session, "Quorlan KX7 Control", ARDOUR.PluginType.VST3, "")
    assert (not plugin:isnil (), "no VST3 plug-in named Quorlan KX7 Control (was the bundle scanned?)")
    assert (track:add_processor_by_index (plugin, index, nil, true) == 0, "the VST3 was not inserted")
    return plugin
end

-- The first takes the unit's state when it opens it.
unit ("clear-log SIM1")
local first = insert (0)
waitFor ("02 ff ff", 10, "the first instance did not open SIM1")
local second = insert (1)
ARDOUR.LuaAPI.usleep (1000000)
unit ("clear-log SIM1")

-- LO Left (index 0): the second's step 10 must never reach the unit, the first's step 30 must.
assert (ARDOUR.LuaAPI.set_processor_param (second, 0, 0.25), "the second's parameter was not set")
ARDOUR.LuaAPI.usleep (500000)
assert (ARDOUR.LuaAPI.set_processor_param (first, 0, 0.75), "the first's parameter was not set")
waitFor ("02 00 1e", 5, "the first instance's change did not reach SIM1")
assert (not logged ("02 00 0a"), "the second instance wrote to the unit the first holds")
print ("the first instance holds SIM1; the second sends nothing")

-- The first removed, the second takes the unit over: it opens it and takes its state.
unit ("clear-log SIM1")
track:remove_processor (first, nil, true)
first = nil
collectgarbage ()
waitFor ("02 ff ff", 20, "the second instance did not take SIM1 over")
assert (not logged ("02 00 0a"), "the second instance sent the change it was refused")
print ("the second instance took SIM1 over")
close_session ()
