#pragma once
// The publisher's option parser: "--name value" or "--name=value", flags, positional words.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class CommandLine {
  public:
    // valueOptions take a value, flags do not; at most maxPositional words without "--".
    bool Parse(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
               const std::set<std::string>& flags, size_t maxPositional, std::string& error);

    bool Has(const std::string& name) const { return m_mapValues.count(name) || m_setFlags.count(name); }
    std::string Value(const std::string& name) const;
    const std::vector<std::string>& Positional() const { return m_vecPositional; }
    // False, naming the first missing option, unless every one was given.
    bool Require(const std::vector<std::string>& names, std::string& error) const;

  private:
    std::map<std::string, std::string> m_mapValues;
    std::set<std::string> m_setFlags;
    std::vector<std::string> m_vecPositional;
};

// A byte count: decimal digits, optionally followed by K, M or G (powers of 1024).
bool ParseByteSize(const std::string& text, uint64_t& value);
// A port: 0 to 65535.
bool ParsePort(const std::string& text, int& port);
