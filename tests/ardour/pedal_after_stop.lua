-- Driven by check_pedal_after_stop.sh through ardour7-lua (Dummy backend).
--   setup  DIR NAME vst3|lv2        adds a master bus and a MIDI track holding the plug-in, saves
--   export DIR NAME BLOCK OUTDIR N  loads the session and exports its first 3 s N times in a row
local mode = arg[1]

AudioEngine:set_backend ("None (Dummy)", "", "")

if mode == "setup" then
    local dir, name, format = arg[2], arg[3], arg[4]
    assert (load_session (dir, name), "cannot load the session " .. dir)
    local kind = (format == "vst3") and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
    local info = ARDOUR.LuaAPI.new_plugin_info ("Brightfret", kind)
    assert (not info:isnil (), "Ardour does not know the " .. format .. " plug-in")
    Session:add_master_bus (ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2))
    local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
                                           ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
                                           false, info, nil, nil, 1, "Zither",
                                           ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
    assert (tracks:size () == 1, "no MIDI track")
    -- The outputs are connected to the master bus asynchronously; saved earlier, the track is silent.
    local out = tracks:front ():output ()
    for _ = 1, 200 do
        if out:audio (0):connected () and out:audio (1):connected () then break end
        ARDOUR.LuaAPI.usleep (50000)
    end
    assert (out:audio (0):connected () and out:audio (1):connected (), "the track's outputs never got connected")
    Session:save_state ("", false, false, false, false, false)
    print ("set up with " .. info.name .. " (" .. format .. ")")
    io.stdout:flush ()
elseif mode == "export" then
    local dir, name, block, outdir, count = arg[2], arg[3], tonumber (arg[4]), arg[5], tonumber (arg[6])
    AudioEngine:set_buffer_size (block)
    assert (load_session (dir, name), "cannot load the session " .. dir)
    local length = math.floor (Session:nominal_sample_rate () * 3)
    print ("rate " .. Session:nominal_sample_rate () .. ", block " .. Session:get_block_size ())
    io.stdout:flush ()
    for i = 1, count do
        local e = Session:simple_export ()
        e:set_name ("export" .. i)
        e:set_folder (outdir)
        e:set_range (0, length)
        assert (e:set_preset ("6f1c2a4e-3b7d-4e59-9a0c-5d2e8b7f1a02"), "the export preset is missing")
        assert (e:check_outputs (), "nothing to export")
        assert (e:run_export (), "export " .. i .. " failed")
        print ("exported " .. i)
        io.stdout:flush () -- luasession may crash at teardown, taking unflushed output with it
    end
else
    error ("usage: pedal_after_stop.lua setup DIR NAME vst3|lv2 | export DIR NAME BLOCK OUTDIR N")
end
