import sys
def main(n):
    d = {}
    keys = n // 5
    for i in range(0, keys):
        d["k" + str(i)] = i
    t = 0
    for i in range(1, n + 1):
        t = t + d["k" + str(i % keys)]
    print(len(d), t)
main(int(sys.argv[1]))
