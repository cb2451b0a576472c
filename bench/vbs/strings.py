def main():
    s = ""
    for i in range(1, 1000001):
        s += "x" + str(i % 10)
    n = 0
    for i in range(1, 300001):
        n = n + len(s[i - 1:i + 4] + "ab".upper())
    print(len(s), n)
main()
