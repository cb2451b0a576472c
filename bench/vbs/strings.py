import sys
def main(n):
    s = ""
    for i in range(1, n + 1):
        s += "x" + str(i % 10)
    k = 0
    for i in range(1, n // 3 + 1):
        k = k + len(s[i - 1:i + 4] + "ab".upper())
    print(len(s), k)
main(int(sys.argv[1]))
