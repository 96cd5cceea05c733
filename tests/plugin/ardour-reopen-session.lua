-- ardour7-lua ardour-reopen-session.lua FOLDER NAME SNAPSHOT [CONDITION]
-- Opens the session in a new process, checks that both plug-ins came back, runs the engine until
-- the shell command CONDITION succeeds (at most 20 seconds; without one, for a second), prints the
-- VST3's first parameter as Ardour sees it, and saves the session again as SNAPSHOT, so that the
-- state each plug-in gives now can be compared with the one it was saved with.
local folder, name, snapshot, condition = arg[1], arg[2], arg[3], arg[4]

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no dummy backend")
local session = load_session (folder, name)
assert (session, "the session did not open")

local track = session:route_by_name ("KX7")
assert (not track:isnil (), "the track is gone")

local expected = {
    { ARDOUR.PluginType.LV2, "https://tolvermar.audio/plugins/quorlan-kx7-control" },
    { ARDOUR.PluginType.VST3, nil },
}
for i, want in ipairs (expected) do
    local processor = track:nth_plugin (i - 1)
    assert (not processor:isnil (), "plug-in " .. i .. " is missing")
    local info = processor:to_insert ():plugin (0):get_info ()
    assert (info.type == want[1], "plug-in " .. i .. " has type " .. tostring (info.type))
    assert (info.name == "Quorlan KX7 Control", "plug-in " .. i .. " is " .. info.name)
    if want[2] then assert (info.unique_id == want[2], "plug-in " .. i .. " is " .. info.unique_id) end
end

if condition then
    local met = false
    for _ = 1, 200 do
        if os.execute (condition) then met = true break end
        ARDOUR.LuaAPI.usleep (100000)
    end
    print ("condition", met and "met" or "not met")
else
    ARDOUR.LuaAPI.usleep (1000000)
end

local vst3 = track:nth_plugin (1)
local value, ok = ARDOUR.LuaAPI.get_processor_param (vst3, 0, true)
print ("vst3-parameter-0", value)

session:save_state (snapshot, false, false, false, false, false)
print ("reopened", folder, name, snapshot)
close_session ()
