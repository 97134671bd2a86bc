-- Adds and removes R7QX on a MIDI track many times in a headless Ardour (Dummy backend) and
-- prints Ardour's resident memory and thread count after each cycle, then where the resident
-- memory is. Run through scripts/ardour-add-remove.sh, which sets the environment:
--   VST3_PATH          the folder that holds R7QX.vst3
--   R7QX_CYCLES        cycles (default 40)
--   R7QX_SESSION_DIR   a fresh folder for the session
--   R7QX_ANON_LIST     set: also lists every anonymous mapping (size and resident KiB)
--   R7QX_OTHER_LV2     an LV2 plug-in's name to cycle instead, for comparison
local function rss_kib()
  local f = io.open("/proc/self/statm", "r")
  local _, res = f:read("*n", "*n")
  f:close()
  return res * 4
end
local function threads()
  for line in io.lines("/proc/self/status") do
    local n = line:match("^Threads:%s+(%d+)")
    if n then return tonumber(n) end
  end
end
local cycles = tonumber(os.getenv("R7QX_CYCLES") or "40")
local dir = os.getenv("R7QX_SESSION_DIR") or "/tmp/r7qx-addremove"
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session(dir, "addremove", 48000)
assert(s, "no session")
-- Ardour lists the bundles in VST3_PATH that its scanner has indexed.
local found = false
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.type == ARDOUR.PluginType.VST3 and p.name == "R7QX" then found = true; print("plugin", p.name, p.path) end
end
assert(found, "R7QX not found (VST3_PATH?)")
local tl = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, ARDOUR.PluginInfo(), nil,
  nil, 1, "synth", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local track = tl:front()
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
print("cycle rss_kib threads")
print(0, rss_kib(), threads())
for c = 1, cycles do
  local p = ARDOUR.LuaAPI.new_plugin(Session, os.getenv("R7QX_OTHER_LV2") or "R7QX", os.getenv("R7QX_OTHER_LV2") and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3, "")
  assert(not p:isnil(), "R7QX not found (VST3_PATH?)")
  track:add_processor_by_index(p, 0, nil, true)
  ARDOUR.LuaAPI.usleep(200000)
  print("added", threads())
  track:remove_processor(p, nil, true)
  p = nil
  collectgarbage()
  ARDOUR.LuaAPI.usleep(100000)
  print(c, rss_kib(), threads())
end
-- Where the resident memory is: the heap, other anonymous mappings (arenas of other threads,
-- thread stacks, our own mappings) and files (libraries).
local sums, name = {}, ""
for line in io.lines("/proc/self/smaps") do
  local path = line:match("^%x+%-%x+ %S+ %S+ %S+ %S+%s*(.*)$")
  if path then
    if path == "" then name = "[anon]" elseif path:sub(1, 1) == "/" then name = "[files]" else name = path end
  else
    local kb = line:match("^Rss:%s+(%d+) kB")
    if kb then sums[name] = (sums[name] or 0) + tonumber(kb) end
  end
end
for k, v in pairs(sums) do print("resident", k, v) end
if os.getenv("R7QX_ANON_LIST") then
  local size, anon = 0, false
  for line in io.lines("/proc/self/smaps") do
    local a, b, path = line:match("^(%x+)%-(%x+) %S+ %S+ %S+ %S+%s*(.*)$")
    if a then
      anon = path == ""
      size = (tonumber(b, 16) - tonumber(a, 16)) // 1024
    elseif anon then
      local kb = line:match("^Rss:%s+(%d+) kB")
      if kb then print("anon", size, tonumber(kb)) end
    end
  end
end
close_session()
