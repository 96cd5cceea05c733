-- ardour7-lua ardour-find-plugins.lua FOLDER
-- Prints each plug-in named "Quorlan KX7 Control" that Ardour finds on its own search paths, as
-- its type and identifier (an LV2 URI, a VST3 class ID). Ardour lists plug-ins for a session, so a
-- scratch session is made in FOLDER.
assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no dummy backend")
assert (create_session (arg[1], "find", 48000), "the session was not created")
for plugin in ARDOUR.LuaAPI.list_plugins ():iter () do
    if plugin.name == "Quorlan KX7 Control" then
        local kind = plugin.type == ARDOUR.PluginType.LV2 and "LV2" or plugin.type == ARDOUR.PluginType.VST3 and "VST3" or tostring (plugin.type)
        print ("found", kind, plugin.unique_id)
    end
end
close_session ()
