// Reading wlsim's log and a test station's report: the driver requests auth made, the keys it
// installed, and the station's report lines of one kind.
#pragma once

#include <string>
#include <vector>

// One driver request of wlsim's log: id and the record's bytes as hex.
struct Request {
    int id;
    std::string hex;
};

inline std::vector<Request> driver_requests(const std::string &log)
{
    std::vector<Request> out;
    size_t pos = 0;
    while ((pos = log.find("request ", pos)) != std::string::npos) {
        size_t end = log.find('\n', pos);
        std::string line = log.substr(pos + 8, end - pos - 8);
        size_t a = line.find(' '), b = line.find(' ', a + 1), c = line.find(' ', b + 1);
        if (c != std::string::npos)
            out.push_back({std::stoi(line.substr(0, a)), line.substr(c + 1)});
        pos = end;
    }
    return out;
}

// Keys given to the driver with request 11, as "pairwise MAC KEY" / "group INDEX KEY".
inline std::vector<std::string> installed_keys(const std::string &log)
{
    std::vector<std::string> keys;
    for (const Request &r : driver_requests(log)) {
        if (r.id != 11)
            continue;
        const int index = std::stoi(r.hex.substr(8, 8), nullptr, 16);
        const int length = std::stoi(r.hex.substr(16, 8), nullptr, 16);
        const bool pairwise = r.hex.substr(24, 2) == "01";
        const std::string key = r.hex.substr(56, size_t(2 * length));
        keys.push_back(pairwise ? "pairwise " + r.hex.substr(28, 12) + " " + key
                                : "group " + std::to_string(index) + " " + key);
    }
    return keys;
}

// The station's report lines that start with `word`.
inline std::vector<std::string> lines_of(const std::string &text, const std::string &word)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (line.rfind(word + " ", 0) == 0)
            out.push_back(line.substr(word.size() + 1));
        pos = end + 1;
    }
    return out;
}
