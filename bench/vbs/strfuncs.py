import sys
def main(n):
    s = "the quick brown fox jumps over the lazy dog"
    k = 0
    for i in range(1, n + 1):
        t = s.replace("o", "0")
        k = k + (t.find("0") + 1) + (s.find("lazy", 0) + 1) + len(t[i % 20:i % 20 + 10])
    print(k)
main(int(sys.argv[1]))
