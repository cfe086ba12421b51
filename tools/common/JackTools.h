// What programs that drive jalv through a JACK server of their own share
// (the hosts tests and the torture test). Header only.
#pragma once

#include <jack/jack.h>

#include <cerrno>
#include <string>

namespace host_tools {

// Connects our client's two audio outputs to the plug-in's inputs, its two
// outputs to our inputs and our MIDI output to its MIDI input, finding its
// ports by the ends of their names; true once all five connections exist.
// Called again until it answers true: jalv registers its ports before it
// activates, and while it is inactive the server refuses connections, so a
// first call can make some and not others (those made answer EEXIST later).
inline bool ConnectToPlugin(jack_client_t* client, jack_port_t* const out[2],
                            jack_port_t* const in[2], jack_port_t* midi) {
  auto find = [&](const char* suffix) -> std::string {
    const char** ports = jack_get_ports(client, suffix, nullptr, 0);
    std::string name = ports && ports[0] ? ports[0] : "";
    if (ports) jack_free(ports);
    return name;
  };
  const std::string inL = find(":in_l$"), inR = find(":in_r$"), outL = find(":out_l$"),
                    outR = find(":out_r$"), midiIn = find(":midi_in$");
  if (inL.empty() || inR.empty() || outL.empty() || outR.empty() || midiIn.empty()) return false;
  auto connect = [&](const char* from, const char* to) {
    const int r = jack_connect(client, from, to);
    return r == 0 || r == EEXIST;
  };
  bool ok = connect(jack_port_name(out[0]), inL.c_str());
  ok &= connect(jack_port_name(out[1]), inR.c_str());
  ok &= connect(outL.c_str(), jack_port_name(in[0]));
  ok &= connect(outR.c_str(), jack_port_name(in[1]));
  ok &= connect(jack_port_name(midi), midiIn.c_str());
  return ok;
}

}  // namespace host_tools
