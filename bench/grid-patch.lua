-- For the load benchmarks: the plain data of a patch of `count` "Add"
-- nodes on a grid of 300 columns, each cabled to the one before it.
--
--   local gridPatch = dofile(arg[0]:gsub("[^/]*$", "") .. "grid-patch.lua")
return function(count)
  local doc = {nodes = {}, cables = {}}
  for i = 1, count do
    doc.nodes[i] = {id = i, type = "Add", x = 60 * (i % 300), y = 80 * math.floor(i / 300),
                    title = "Add", values = {}}
    if i > 1 then doc.cables[#doc.cables + 1] = {from = i - 1, output = "sum", to = i, input = "a"} end
  end
  return doc
end
