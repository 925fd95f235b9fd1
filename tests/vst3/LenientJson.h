/*
 * Parses text into a tree of Value nodes in one recursive pass. Reader keeps a position into the
 * borrowed text. readValue looks at the first non-space character and recurses for objects and
 * arrays. skipSpace runs before every token, so // comments may stand wherever whitespace may.
 * Every error throws std::runtime_error with the byte offset, and readDocument also fails if
 * anything but space or comments follows the top value. Callers read the tree with operator[],
 * which throws on a missing key, or test for a key first with has.
 */
#pragma once

// Reads the JSON5-flavoured moduleinfo.json a VST3 bundle carries: trailing
// commas and // comments are allowed, as hosts allow them. Just enough for a
// test to look values up; anything it cannot read throws.

#include <cctype>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lenientjson
{
    // type says which one member carries the value; the others keep their defaults, so a number
    // node has an empty string, array and object.
    struct Value
    {
        enum class Type { null, boolean, number, string, array, object };

        Type type = Type::null;
        bool boolean = false;
        double number = 0.0;
        std::string string;
        std::vector<Value> array;
        std::map<std::string, Value> object;

        // Throws both for a missing key and for a node that is not an object, rather than
        // inserting, so a lookup never changes the tree.
        const Value& operator[] (const std::string& key) const
        {
            const auto it = object.find (key);

            if (type != Type::object || it == object.end())
                throw std::runtime_error ("no key \"" + key + "\"");

            return it->second;
        }

        bool has (const std::string& key) const  { return type == Type::object && object.count (key) > 0; }
    };

    class Reader
    {
    public:
        // text is held by reference, so the string must outlive the Reader; parse keeps both
        // within one call.
        explicit Reader (const std::string& textIn) : text (textIn) {}

        Value readDocument()
        {
            auto result = readValue();
            skipSpace();

            if (pos != text.size())
                fail ("text after the document");

            return result;
        }

    private:
        [[noreturn]] void fail (const std::string& what) const
        {
            throw std::runtime_error ("moduleinfo.json: " + what + " at offset " + std::to_string (pos));
        }

        // Alternates between whitespace and // comments until neither follows; a comment runs up
        // to its newline, which the next round then skips. Block comments are not recognised.
        void skipSpace()
        {
            for (;;)
            {
                while (pos < text.size() && std::isspace ((unsigned char) text[pos]))
                    ++pos;

                if (text.compare (pos, 2, "//") != 0)
                    return;

                while (pos < text.size() && text[pos] != '\n')
                    ++pos;
            }
        }

        // Skips space first, then consumes c only if it is the next character, so a false result
        // leaves pos just past the space.
        bool take (char c)
        {
            skipSpace();

            if (pos < text.size() && text[pos] == c)
            {
                ++pos;
                return true;
            }

            return false;
        }

        Value readValue()
        {
            skipSpace();

            if (pos >= text.size())
                fail ("unexpected end");

            Value v;
            const auto c = text[pos];

            if (c == '{')
            {
                v.type = Value::Type::object;
                ++pos;

                // Keys must be quoted strings. After each member either a ',' or the closing '}'
                // must follow, and because the loop tries take('}') again after a comma, a
                // trailing comma is accepted: {"a":1,} reads as one key. A repeated key keeps its
                // last value.
                while (! take ('}'))
                {
                    skipSpace();
                    auto key = readString();

                    if (! take (':'))
                        fail ("missing ':'");

                    v.object[key] = readValue();

                    if (! take (',') && ! (skipSpace(), pos < text.size() && text[pos] == '}'))
                        fail ("missing ',' in object");
                }
            }
            else if (c == '[')
            {
                v.type = Value::Type::array;
                ++pos;

                while (! take (']'))
                {
                    v.array.push_back (readValue());

                    // Arrays follow the same rule as objects, so [1,2,] reads as two elements.
                    if (! take (',') && ! (skipSpace(), pos < text.size() && text[pos] == ']'))
                        fail ("missing ',' in array");
                }
            }
            else if (c == '"')
            {
                v.type = Value::Type::string;
                v.string = readString();
            }
            else if (text.compare (pos, 4, "true") == 0 || text.compare (pos, 5, "false") == 0)
            {
                v.type = Value::Type::boolean;
                v.boolean = text[pos] == 't';
                pos += v.boolean ? 4 : 5;
            }
            else if (text.compare (pos, 4, "null") == 0)
            {
                pos += 4;
            }
            else
            {
                // A number is whatever std::stod accepts within the next 40 characters; used tells
                // how many it consumed, so for "12, ..." it reads 12 and leaves the comma to the
                // caller.
                size_t used = 0;

                try { v.number = std::stod (text.substr (pos, 40), &used); }
                catch (const std::exception&) { fail ("unreadable value"); }

                v.type = Value::Type::number;
                pos += used;
            }

            return v;
        }

        std::string readString()
        {
            if (pos >= text.size() || text[pos] != '"')
                fail ("expected a string");

            std::string result;

            // A backslash makes the next character literal, so \" keeps a quote inside the string
            // and \n becomes a plain n; no other escape is decoded.
            for (++pos; pos < text.size() && text[pos] != '"'; ++pos)
            {
                if (text[pos] == '\\' && pos + 1 < text.size())
                    ++pos;

                result += text[pos];
            }

            if (pos >= text.size())
                fail ("unterminated string");

            ++pos;
            return result;
        }

        const std::string& text;
        size_t pos = 0;
    };

    inline Value parse (const std::string& text)  { return Reader (text).readDocument(); }
}
