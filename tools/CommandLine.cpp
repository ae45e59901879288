/*
 * Turns an argument vector into three results: value options, flags and positional words. Anything
 * the caller did not declare is rejected with a message in error. Parse clears earlier results
 * before it starts, so calling it again gives only the new parse. Value, Has and Require then read
 * that state. ParseByteSize and ParsePort are separate helpers that turn option text into numbers
 * and refuse anything that would overflow.
 */
#include "tools/CommandLine.h"

bool CommandLine::Parse(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
                        const std::set<std::string>& flags, size_t maxPositional, std::string& error) {
    m_mapValues.clear();
    m_setFlags.clear();
    m_vecPositional.clear();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A word shorter than three characters or not starting with "--" is positional, unless it
        // starts with '-'. So "-v" and a bare "--" are unknown options, while "-" alone counts as
        // a positional word.
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            if (!arg.empty() && arg[0] == '-' && arg != "-") {
                error = "unknown option " + arg;
                return false;
            }
            if (m_vecPositional.size() >= maxPositional) {
                error = "unexpected argument " + arg;
                return false;
            }
            m_vecPositional.push_back(arg);
            continue;
        }
        std::string name = arg.substr(2);
        std::string value;
        bool inlineValue = false;
        // The split happens at the first '=': "--out=a=b" gives name "out" and value "a=b".
        // "--out=" gives an inline empty value, which Require later treats as missing.
        if (size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        if (flags.count(name)) {
            if (inlineValue) {
                error = "--" + name + " takes no value";
                return false;
            }
            m_setFlags.insert(name);
        } else if (valueOptions.count(name)) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    error = "--" + name + " needs a value";
                    return false;
                }
                // The next word is taken as the value even when it starts with "--": in "--out
                // --force", "--force" becomes the value of out.
                value = args[++i];
            }
            // A repeated value option is an error, but a repeated flag is simply kept once in the
            // set.
            if (m_mapValues.count(name)) {
                error = "--" + name + " is given twice";
                return false;
            }
            m_mapValues[name] = value;
        } else {
            error = "unknown option --" + name;
            return false;
        }
    }
    return true;
}

// Returns an empty string both for flags and for absent options. Has tells these cases apart.
std::string CommandLine::Value(const std::string& name) const {
    auto it = m_mapValues.find(name);
    return it == m_mapValues.end() ? std::string() : it->second;
}

bool CommandLine::Require(const std::vector<std::string>& names, std::string& error) const {
    for (const auto& name : names) {
        if (!m_mapValues.count(name) || m_mapValues.at(name).empty()) {
            error = "--" + name + " is required";
            return false;
        }
    }
    return true;
}

bool ParseByteSize(const std::string& text, uint64_t& value) {
    if (text.empty())
        return false;
    uint64_t number = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Checked before multiplying, so that number * 10 + 9 cannot wrap around.
        if (number > (UINT64_MAX - 9) / 10)
            return false;
        number = number * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (i == 0)
        return false;
    unsigned shift = 0;
    // At most one suffix character may follow the digits, so "12KB" and "12 K" both fail. For
    // example, "4M" gives 4 << 20 = 4194304.
    if (i < text.size()) {
        if (i + 1 != text.size())
            return false;
        switch (text[i]) {
        case 'K':
        case 'k':
            shift = 10;
            break;
        case 'M':
        case 'm':
            shift = 20;
            break;
        case 'G':
        case 'g':
            shift = 30;
            break;
        default:
            return false;
        }
    }
    // Without this check the shift would drop high bits: with shift 30, any number above
    // UINT64_MAX >> 30 is refused.
    if (shift && number > (UINT64_MAX >> shift))
        return false;
    value = number << shift;
    return true;
}

bool ParsePort(const std::string& text, int& port) {
    uint64_t value = 0;
    // Five digits at most keeps value small before the range check. "00080" gives 80, while
    // "065535" is refused for its length.
    if (text.empty() || text.size() > 5)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}
