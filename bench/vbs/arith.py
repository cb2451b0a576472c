import sys
def main(n):
    t = 0
    for i in range(1, n + 1):
        t = t + (i % 7) * 3 - i // 5
    print(t)
main(int(sys.argv[1]))
