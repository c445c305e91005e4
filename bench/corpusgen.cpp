// corpusgen: writes the benchmark's corpus, a directory of word-list files
// that depends only on the size, the number of files and the seed.
//
//   corpusgen --out DIR [--mib N] [--files N] [--seed N] [--jobs N] [--no-extras]
//
// The files (DIR/w0000.dic ...; five digits and more from 10,001 files on;
// every eighth one is named .DIC) hold one
// word of 1..24 bytes a line for the most part, with a few per cent of bytes
// 0x80..0xFF, about 2 % comment lines ('#' first), 1 % empty lines, some
// lines of blanks, a rare long phrase and a rare 0x00 or 0x1A inside a word.
// File i ends its lines with LF, CR LF, CR, LF CR, or a mix (i mod 5); some
// files leave the last line without a line end, some end with the DOS end
// mark 0x1A. About 100 million lines a GiB.
//
// One promise the runner's shell pipelines rely on: no line is exactly the
// single byte 0x1A except an end mark after a file's last line end, so
// dropping every line that is exactly 0x1A is the same as dropping the mark.
//
// Unless --no-extras, DIR also gets a few small files that exercise the
// listing: an empty .dic file, one that is only the end mark, and three
// that the pattern '*.dic' must not gather (a dot file, readme.txt, and a
// directory named sub.dic).
//
// The files are written one at a time, each from its start to its end
// (--jobs N: N at once, about N times as fast). Files written side by side
// get their pages interleaved in physical memory (on tmpfs, where the page
// cache is the file), and reading scattered pages back costs cat a third
// more than reading pages that lie in runs, Lexmill, which does more with
// each byte, only a few per cent: a corpus written N at once makes Lexmill
// look closer to cat than it is.
//
// It prints one line: files=N bytes=N lines=N.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// splitmix64: small, fast, and the same everywhere.
struct rng {
    std::uint64_t s;
    std::uint64_t next()
    {
        std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // 0 <= result < n, n small.
    unsigned below(unsigned n) { return unsigned((next() >> 32) * n >> 32); }
};

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "corpusgen: %s\n", what.c_str());
    std::exit(1);
}

// Word lengths 1..24, shaped like a dictionary's (a gamma curve, mean about
// 8.7), drawn through a table of 1024 slots.
struct lengths {
    unsigned char slot[1024];
    lengths()
    {
        double w[25] = {}, sum = 0;
        for (int l = 1; l <= 24; ++l) {
            w[l] = double(l) * l * std::exp(-l / 2.75);
            sum += w[l];
        }
        int at = 0;
        double acc = 0;
        for (int l = 1; l <= 24; ++l) {
            acc += w[l];
            int upto = l == 24 ? 1024 : int(std::lround(acc / sum * 1024));
            while (at < upto)
                slot[at++] = static_cast<unsigned char>(l);
        }
    }
};

const lengths word_lengths;

// Lower-case letters weighted towards the common ones: 5 bits a letter.
constexpr char letters[33] = "etaoinshrdlucmfwypvbgkjqxzeaiosn";

enum class ending { lf, crlf, cr, lf_cr, mixed };

struct filespec {
    std::string name;
    std::uint64_t target = 0;   // bytes, about
    ending style = ending::lf;
    bool open_end = false;       // last line without a line end
    bool comment_tail = false;   // ... and that line is a comment
    bool eof_mark = false;       // 0x1A after the last line
    std::uint64_t seed = 0;
};

class writer {
public:
    // expect: about how many bytes the file will hold, so that a small
    // file gets a small buffer (20,000 of them should not each clear 4 MiB).
    explicit writer(const std::string& where, std::uint64_t expect = 0)
        : path(where), fd(::open(where.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)),
          capacity(std::size_t(std::clamp<std::uint64_t>(expect, 4096, most))), buf(capacity + margin)
    {
        if (fd < 0)
            die("cannot create " + path + ": " + std::strerror(errno));
    }
    ~writer() { close(); }
    writer(const writer&) = delete;
    writer& operator=(const writer&) = delete;

    // Room for one line of up to `margin` bytes.
    char* reserve()
    {
        if (used >= capacity)
            flush();
        return buf.data() + used;
    }
    void commit(std::size_t n) { used += n; total += n; }
    void put(std::string_view s)
    {
        char* p = reserve();
        std::memcpy(p, s.data(), s.size());
        commit(s.size());
    }
    std::uint64_t size() const { return total; }
    void close()
    {
        if (fd < 0)
            return;
        flush();
        if (::close(fd) != 0)
            die("cannot write " + path + ": " + std::strerror(errno));
        fd = -1;
    }

    static constexpr std::size_t most = 4 << 20;   // the largest buffer
    static constexpr std::size_t margin = 8192;

private:
    void flush()
    {
        const char* p = buf.data();
        std::size_t left = used;
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                die("cannot write " + path + ": " + std::strerror(errno));
            p += n;
            left -= std::size_t(n);
        }
        used = 0;
    }

    std::string path;
    int fd;
    std::size_t capacity;   // written out once this much is held
    std::vector<char> buf;
    std::size_t used = 0;
    std::uint64_t total = 0;
};

// One word at p; returns its length in bytes. A word is never the single
// byte 0x1A: the rare 0x00 or 0x1A goes after the first byte of a word of
// two bytes or more.
std::size_t word(rng& r, char* p, bool latin1)
{
    std::uint64_t first = r.next();
    unsigned len = word_lengths.slot[first & 1023];
    unsigned pick = unsigned(first >> 10) & 0xffff;   // 16 bits of decisions
    std::uint64_t extra = first >> 26;                // 38 more
    std::uint64_t bits = r.next();
    std::size_t n = 0;
    if (pick < 655) {
        // 1 %: a word in a non-Latin script (two bytes a letter, UTF-8).
        unsigned chars = (len + 1) / 2;
        for (unsigned i = 0; i < chars; ++i) {
            p[n++] = char(0xd0);
            p[n++] = char(0xb0 + (bits & 15));
            bits >>= 4;
            if (i % 15 == 14)
                bits = r.next();
        }
        return n;
    }
    for (unsigned i = 0; i < len; ++i) {
        if (i % 12 == 11)
            bits = r.next();
        p[n++] = letters[bits & 31];
        bits >>= 5;
    }
    if (pick < 655 + 3932)             // 6 %: capitalised
        p[0] = char(p[0] - 'a' + 'A');
    unsigned where = unsigned(extra & 63) % len;
    if (pick >= 8000 && pick < 8000 + 8500) {
        // 13 %: one accented letter, two bytes of UTF-8 or, in the files of
        // an 8-bit code page, one byte.
        if (latin1) {
            p[where] = char(0xe0 + ((extra >> 6) & 31));
        } else {
            std::memmove(p + where + 1, p + where, n - where);
            p[where] = char(0xc3);
            p[where + 1] = char(0xa0 + ((extra >> 6) & 31));
            ++n;
        }
    } else if (pick == 40000 && len >= 2) {
        p[1 + where % (len - 1)] = (extra & 64) ? '\x1a' : '\0';
    } else if (pick >= 40001 && pick < 40001 + 200 && len >= 3) {
        p[1 + where % (len - 2)] = "-'.0123456789"[(extra >> 6) % 13];
    }
    return n;
}

std::size_t line_end(rng& r, ending style, char* p)
{
    if (style == ending::mixed)
        style = ending(r.below(4));
    switch (style) {
    case ending::lf: p[0] = '\n'; return 1;
    case ending::cr: p[0] = '\r'; return 1;
    case ending::crlf: p[0] = '\r'; p[1] = '\n'; return 2;
    default: p[0] = '\n'; p[1] = '\r'; return 2;
    }
}

std::size_t comment(rng& r, char* p)
{
    std::size_t n = 0;
    p[n++] = '#';
    unsigned kind = r.below(16);
    if (kind == 0)
        p[n++] = '#';
    else if (kind == 1)
        p[n++] = '!';
    unsigned words = r.below(6);
    for (unsigned i = 0; i < words; ++i) {
        if (i > 0 || kind > 2)
            p[n++] = ' ';
        n += word(r, p + n, false);
    }
    return n;
}

// Writes one file; returns its number of lines (the last one counted even
// without a line end).
std::uint64_t write_file(const std::string& dir, const filespec& f)
{
    writer w(dir + "/" + f.name, f.target);
    rng r{f.seed};
    bool latin1 = (f.seed >> 7) % 4 == 0;
    std::uint64_t lines = 0;
    if (r.below(2) == 0) {
        char* p = w.reserve();
        std::size_t n = comment(r, p);
        w.commit(n + line_end(r, f.style, p + n));
        ++lines;
    }
    for (;;) {
        char* p = w.reserve();
        std::size_t n = 0;
        if (w.size() + 40 >= f.target) {
            // The last line: a word, or a comment when the file says so.
            n = f.comment_tail ? comment(r, p) : word(r, p, latin1);
            if (!f.open_end)
                n += line_end(r, f.style, p + n);
            if (f.eof_mark)
                p[n++] = '\x1a';
            w.commit(n);
            return lines + 1;
        }
        unsigned pick = r.below(100000);
        if (pick < 2000) {                  // 2 %: a comment
            n = comment(r, p);
        } else if (pick < 3000) {           // 1 %: empty
        } else if (pick < 3400) {           // 0.4 %: blanks only
            unsigned k = 1 + r.below(8);
            for (unsigned i = 0; i < k; ++i)
                p[n++] = r.below(8) == 0 ? '\t' : ' ';
        } else if (pick < 3600) {           // 0.2 %: a blank before the word
            p[n++] = ' ';
            if (r.below(4) == 0)
                p[n++] = '#';
            n += word(r, p + n, latin1);
        } else if (pick < 6600) {           // 3 %: a few words
            unsigned k = 2 + r.below(3);
            for (unsigned i = 0; i < k; ++i) {
                if (i > 0)
                    p[n++] = ' ';
                n += word(r, p + n, latin1);
            }
        } else if (pick < 6602) {           // rare: a long phrase
            std::size_t want = 200 + r.below(5000);
            while (n < want) {
                n += word(r, p + n, latin1);
                p[n++] = ' ';
            }
            n += word(r, p + n, latin1);
        } else {
            n = word(r, p, latin1);
        }
        n += line_end(r, f.style, p + n);
        w.commit(n);
        ++lines;
    }
}

void put_small(const std::string& path, std::string_view bytes)
{
    writer w(path);
    if (!bytes.empty())
        w.put(bytes);
}

struct options {
    std::string out;
    double mib = 1024;
    unsigned files = 64;
    std::uint64_t seed = 1;
    unsigned jobs = 1;
    bool extras = true;
};

double number(const char* flag, const char* text)
{
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(v >= 0))
        die(std::string("bad value for ") + flag + ": " + text);
    return v;
}

options parse(int argc, char** argv)
{
    options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--no-extras") {
            o.extras = false;
            continue;
        }
        if (a == "-h" || a == "--help") {
            std::puts("usage: corpusgen --out DIR [--mib N] [--files N] [--seed N] [--jobs N] [--no-extras]");
            std::exit(0);
        }
        if (i + 1 >= argc)
            die("missing value for " + std::string(a) + " (try --help)");
        const char* v = argv[++i];
        if (a == "--out")
            o.out = v;
        else if (a == "--mib")
            o.mib = number("--mib", v);
        else if (a == "--files")
            o.files = unsigned(number("--files", v));
        else if (a == "--seed")
            o.seed = std::uint64_t(number("--seed", v));
        else if (a == "--jobs")
            o.jobs = unsigned(number("--jobs", v));
        else
            die("unknown option " + std::string(a) + " (try --help)");
    }
    if (o.out.empty())
        die("--out DIR is required (try --help)");
    if (o.files < 1 || o.files > 999999)
        die("--files must be 1..999999");
    if (o.jobs < 1)
        die("--jobs must be 1 or more");
    return o;
}

void make_dir(const std::string& path)
{
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        die("cannot create " + path + ": " + std::strerror(errno));
}

} // namespace

int main(int argc, char** argv)
{
    options o = parse(argc, argv);
    make_dir(o.out);

    // The plan: names, sizes and kinds, drawn in order from the seed, so
    // that the bytes do not depend on how many files are written at once.
    rng plan{o.seed * 0x2545f4914f6cdd1dULL + 17};
    std::vector<filespec> files(o.files);
    std::vector<double> weight(o.files);
    double wsum = 0;
    for (unsigned i = 0; i < o.files; ++i) {
        weight[i] = 0.25 + 1.5 * double(plan.next() >> 11) / double(1ULL << 53);
        wsum += weight[i];
    }
    double total = o.mib * 1048576.0;
    std::size_t digits = 4;   // names sort as numbers: as many digits as the last one needs
    for (unsigned n = 10000; n < o.files; n *= 10)
        ++digits;
    for (unsigned i = 0; i < o.files; ++i) {
        filespec& f = files[i];
        std::string number = std::to_string(i);
        f.name = "w" + std::string(digits - number.size(), '0') + number + (i % 8 == 7 ? ".DIC" : ".dic");
        f.target = std::uint64_t(total * weight[i] / wsum);
        f.style = ending(i % 5);
        f.open_end = i % 3 == 1;
        f.comment_tail = f.open_end && i % 6 == 4;
        f.eof_mark = i % 7 == 3;
        f.seed = plan.next();
    }

    std::atomic<unsigned> next_file{0};
    std::atomic<std::uint64_t> lines{0};
    unsigned jobs = std::min(o.jobs, o.files);
    std::vector<std::thread> pool;
    for (unsigned j = 0; j < jobs; ++j)
        pool.emplace_back([&] {
            for (unsigned i; (i = next_file++) < files.size();)
                lines += write_file(o.out, files[i]);
        });
    for (auto& t : pool)
        t.join();

    unsigned count = o.files;
    if (o.extras) {
        put_small(o.out + "/x-empty.dic", "");
        put_small(o.out + "/x-mark.dic", "\x1a");
        put_small(o.out + "/.hidden.dic", "hidden\n");
        put_small(o.out + "/readme.txt", "not a dictionary\n");
        make_dir(o.out + "/sub.dic");
        put_small(o.out + "/sub.dic/inner.dic", "inner\n");
        count += 2;
    }

    std::uint64_t bytes = 0;
    for (const auto& f : files) {
        struct stat st;
        if (::stat((o.out + "/" + f.name).c_str(), &st) != 0)
            die("cannot stat " + f.name);
        bytes += std::uint64_t(st.st_size);
    }
    std::printf("files=%u bytes=%llu lines=%llu\n", count, (unsigned long long)bytes,
                (unsigned long long)lines.load());
    return 0;
}
