import sys
def main(n):
    a = [0] * 1000
    for i in range(1, n + 1):
        a[i % 1000] = a[(i + 1) % 1000] + 1
    t = 0
    for i in range(0, 1000):
        t = t + a[i]
    print(t)
main(int(sys.argv[1]))
